// Entry packing follows the FAT specification: FAT12 entries straddle byte (and sector) boundaries, so
// every change marks each sector it touches.
#include "storage/FatTable.h"

#include <utility>

#include "runtime/LittleEndian.h"

namespace qv::host {
namespace {

// A link of EndMin or above ends a chain; Bad, the value just below it, marks an unusable cluster.
struct TYPE_LIMITS {
  FatType Type;
  uint32_t EndMin;
  uint32_t Bad;
};
constexpr TYPE_LIMITS LIMITS[] = {
    {FatType::Fat12, 0xFF8, 0xFF7},
    {FatType::Fat16, 0xFFF8, 0xFFF7},
    {FatType::Fat32, 0x0FFFFFF8, 0x0FFFFFF7},
};

const TYPE_LIMITS &LimitsFor(FatType Type) {
  for (const TYPE_LIMITS &Limits : LIMITS) {
    if (Limits.Type == Type) return Limits;
  }
  return LIMITS[0];
}

} // namespace

FatTable::FatTable(FatType Type, uint32_t ClusterCount, uint32_t BytesPerSector, Buffer Bytes)
    : mType(Type), mClusterCount(ClusterCount), mBytesPerSector(BytesPerSector), mBytes(std::move(Bytes)),
      mEndMin(LimitsFor(Type).EndMin), mBad(LimitsFor(Type).Bad) {}

uint32_t FatTable::FreeCount() const {
  if (mFreeCounted) return mFreeCount;
  uint32_t Free = 0;
  // Clusters are numbered from FAT_FIRST_CLUSTER, which is 2, so a count of 100 covers clusters 2
  // to 101.
  for (uint32_t Cluster = FAT_FIRST_CLUSTER; Cluster - FAT_FIRST_CLUSTER < mClusterCount; ++Cluster)
    Free += Get(Cluster) == 0;
  mFreeCount = Free;
  mFreeCounted = true;
  return mFreeCount;
}

// No range check is made: the caller must pass a cluster that the buffer covers, as WalkChain and
// Allocate ensure.
uint32_t FatTable::Get(uint32_t Cluster) const {
  switch (mType) {
  case FatType::Fat12: {
    // Entries take one and a half bytes. Cluster 4 starts at byte 6 and uses the low 12 bits of
    // the pair; cluster 5 starts at byte 7 and uses the high 12 bits.
    size_t Offset = size_t(Cluster) * 3 / 2;
    uint32_t Pair = LoadLe16(&mBytes[Offset]);
    return (Cluster & 1) ? Pair >> 4 : Pair & 0xFFF;
  }
  case FatType::Fat16:
    return LoadLe16(&mBytes[size_t(Cluster) * 2]);
  case FatType::Fat32:
    // The top four bits of a FAT32 entry are reserved and not part of the link.
    return LoadLe32(&mBytes[size_t(Cluster) * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

void FatTable::Set(uint32_t Cluster, uint32_t Value) {
  // Must run before the bytes change, because it compares the old entry with the new value. Taking
  // a free cluster adds 0 - 1, freeing a used one adds 1 - 0, and relinking adds nothing.
  if (mFreeCounted) mFreeCount += (Value == 0) - (Get(Cluster) == 0);
  switch (mType) {
  case FatType::Fat12: {
    size_t Offset = size_t(Cluster) * 3 / 2;
    uint32_t Pair = LoadLe16(&mBytes[Offset]);
    // The spare nibble of the pair belongs to the neighbouring cluster and has to survive the
    // write.
    Pair = (Cluster & 1) ? (Pair & 0x000F) | (Value & 0xFFF) << 4 : (Pair & 0xF000) | (Value & 0xFFF);
    mBytes[Offset] = uint8_t(Pair);
    mBytes[Offset + 1] = uint8_t(Pair >> 8);
    MarkDirty(Offset, 2);
    return;
  }
  case FatType::Fat16:
    mBytes[size_t(Cluster) * 2] = uint8_t(Value);
    mBytes[size_t(Cluster) * 2 + 1] = uint8_t(Value >> 8);
    MarkDirty(size_t(Cluster) * 2, 2);
    return;
  case FatType::Fat32: {
    uint8_t *Entry = &mBytes[size_t(Cluster) * 4];
    // The reserved top four bits keep what the disk had.
    StoreLe32(Entry, (LoadLe32(Entry) & 0xF0000000) | (Value & 0x0FFFFFFF));
    MarkDirty(size_t(Cluster) * 4, 4);
    return;
  }
  }
}

// With 512-byte sectors, the FAT12 entry of cluster 341 covers bytes 511 and 512, so sectors 0 and
// 1 are both marked. When both ends fall in one sector, the set keeps it once.
void FatTable::MarkDirty(uint64_t ByteOffset, uint32_t Length) {
  mDirty.insert(uint32_t(ByteOffset / mBytesPerSector));
  mDirty.insert(uint32_t((ByteOffset + Length - 1) / mBytesPerSector));
}

EFI_STATUS FatTable::WalkChain(uint32_t First, std::vector<uint32_t> &Chain) const {
  std::vector<uint32_t> Result;
  uint32_t Cluster = First;
  while (true) {
    // Checks First and every later link. A link of 0, a free cluster inside a chain, is caught
    // here on the next round.
    if (Cluster < FAT_FIRST_CLUSTER || Cluster - FAT_FIRST_CLUSTER >= mClusterCount) return EFI_VOLUME_CORRUPTED;
    // A chain can hold every cluster once; one more means it loops.
    if (Result.size() >= mClusterCount) return EFI_VOLUME_CORRUPTED;
    Result.push_back(Cluster);
    uint32_t Next = Get(Cluster);
    if (IsEndOfChain(Next)) break;
    if (Next == mBad) return EFI_VOLUME_CORRUPTED;
    Cluster = Next;
  }
  // Chain is replaced only after the whole walk succeeded.
  Chain = std::move(Result);
  return EFI_SUCCESS;
}

EFI_STATUS FatTable::Allocate(uint32_t Count, uint32_t After, std::vector<uint32_t> &Chain) {
  if (Count == 0) return EFI_SUCCESS;
  if (Count > FreeCount()) return EFI_VOLUME_FULL;
  std::vector<uint32_t> Found;
  Found.reserve(Count);
  uint32_t Start = mNextFree;
  for (uint32_t Step = 0; Step < mClusterCount && Found.size() < Count; ++Step) {
    // The search starts at the hint and wraps round. With 10 clusters (2 to 11) and a hint of 9,
    // it tries 9, 10, 11 and then 2.
    uint32_t Cluster = FAT_FIRST_CLUSTER + (Start - FAT_FIRST_CLUSTER + Step) % mClusterCount;
    if (Get(Cluster) == 0) Found.push_back(Cluster);
  }
  if (Found.size() < Count) return EFI_VOLUME_FULL;
  // Nothing is written to the table until all Count clusters are found, which keeps a failed call
  // free of changes.
  for (size_t Index = 0; Index + 1 < Found.size(); ++Index)
    Set(Found[Index], Found[Index + 1]);
  Terminate(Found.back());
  // The new chain is complete and terminated before it replaces the end mark of After.
  if (After != 0) Set(After, Found.front());
  // The value may lie one past the last cluster; SetNextFreeHint then goes back to the first.
  SetNextFreeHint(Found.back() + 1);
  Chain.insert(Chain.end(), Found.begin(), Found.end());
  return EFI_SUCCESS;
}

// Follows no links: the caller lists every cluster, and must itself end or drop the chain that led
// to them.
void FatTable::Free(const std::vector<uint32_t> &Clusters) {
  for (uint32_t Cluster : Clusters)
    Set(Cluster, 0);
}

void FatTable::SetNextFreeHint(uint32_t Cluster) {
  // An out-of-range hint, such as the 0xFFFFFFFF that FSInfo uses for unknown, falls back to the
  // first cluster. Allocate relies on this for its modulo arithmetic.
  mNextFree = Cluster >= FAT_FIRST_CLUSTER && Cluster - FAT_FIRST_CLUSTER < mClusterCount ? Cluster : FAT_FIRST_CLUSTER;
}

} // namespace qv::host
