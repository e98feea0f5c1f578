// The file allocation table held in memory: 12/16/32-bit entries packed as on disk, chain walks bounded
// by the cluster count, all-or-nothing allocation, and the set of sectors changed since the last write.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "storage/FatBpb.h"
#include "uefi/Status.h"

namespace qv::host {

class FatTable {
public:
  // One FAT copy as on disk goes in the buffer, of at least what ClusterCount needs (the BPB parser
  // checked that); NewBuffer leaves it unfilled, since the mount reads the whole copy over it.
  using Buffer = std::unique_ptr<uint8_t[]>;
  static Buffer NewBuffer(size_t Size) { return Buffer(new uint8_t[Size]); }
  FatTable(FatType Type, uint32_t ClusterCount, uint32_t BytesPerSector, Buffer Bytes);

  uint32_t Get(uint32_t Cluster) const;
  void Set(uint32_t Cluster, uint32_t Value);
  bool IsEndOfChain(uint32_t Value) const { return Value >= mEndMin; }
  uint32_t EndOfChain() const { return mEndMin | 7; }

  // The clusters of the chain starting at First, in order. EFI_SUCCESS; EFI_VOLUME_CORRUPTED when a
  // link is free, bad, out of range or the chain is longer than the volume (a loop).
  [[nodiscard]] EFI_STATUS WalkChain(uint32_t First, std::vector<uint32_t> &Chain) const;
  // Takes Count free clusters, links them into one chain ending in end-of-chain and hangs it after
  // After (0: a new chain), appending them to Chain. EFI_VOLUME_FULL, with nothing changed, when fewer
  // than Count clusters are free.
  [[nodiscard]] EFI_STATUS Allocate(uint32_t Count, uint32_t After, std::vector<uint32_t> &Chain);
  // Frees every cluster in Clusters.
  void Free(const std::vector<uint32_t> &Clusters);
  // Ends the chain at Cluster.
  void Terminate(uint32_t Cluster) { Set(Cluster, EndOfChain()); }

  // Counted over the whole table the first time it is asked for, then kept up by Set: opening and
  // reading files never needs it, and on a large FAT32 volume the count costs more than the mount.
  uint32_t FreeCount() const;
  uint32_t NextFreeHint() const { return mNextFree; }
  void SetNextFreeHint(uint32_t Cluster);

  const uint8_t *Bytes() const { return mBytes.get(); }
  // Sector indexes within one FAT copy changed since the last TakeDirtySectors.
  std::set<uint32_t> TakeDirtySectors() { return std::exchange(mDirty, {}); }

private:
  void MarkDirty(uint64_t ByteOffset, uint32_t Length);
  FatType mType;
  uint32_t mClusterCount;
  uint32_t mBytesPerSector;
  Buffer mBytes;
  uint32_t mEndMin;
  uint32_t mBad;
  mutable uint32_t mFreeCount = 0;
  mutable bool mFreeCounted = false;
  uint32_t mNextFree = FAT_FIRST_CLUSTER;
  std::set<uint32_t> mDirty;
};

} // namespace qv::host
