// A mounted FAT12/16/32 volume on a DiskAccess: what EFI_SIMPLE_FILE_SYSTEM_PROTOCOL needs (open the
// root, volume information and label), and the shared state its open files work on. FatFile (in
// FatFile.h) is the EFI_FILE_PROTOCOL side.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DiskAccess.h"
#include "storage/FatBpb.h"
#include "storage/FatDirEntry.h"
#include "storage/FatTable.h"
#include "uefi/SimpleFileSystem.h"

namespace qv::host {

class FatFile;

// Gives the time stamped on created and written entries; the default is a fixed instant so that test
// images come out byte-identical.
using FatClock = std::function<EFI_TIME()>;
EFI_TIME FatDefaultTime();

// One file or directory as the open handles share it: its entry, its cluster chain and, for
// directories, their bytes. Handles to the same entry share one node, so a change made through one is
// seen by all.
struct FAT_NODE {
  std::shared_ptr<FAT_NODE> Parent; // null for the root
  uint32_t EntryOffset = 0;         // of the short entry, in bytes within Parent's directory
  uint32_t FirstSlotOffset = 0;     // of its first LFN entry; EntryOffset when it has none
  FAT_DIR_ENTRY Entry;
  std::u16string Name;
  std::vector<uint32_t> Clusters;
  bool Root = false;
  bool Deleted = false;
  uint64_t Key = 0; // the disk offset of the short entry, naming the node among the open ones
  std::vector<uint8_t> DirBytes;
  bool DirLoaded = false;

  bool IsDirectory() const { return Root || Entry.IsDirectory(); }
};

class FatVolume {
public:
  // Reads and checks the BPB and the FAT. EFI_SUCCESS; EFI_UNSUPPORTED (not FAT) or
  // EFI_VOLUME_CORRUPTED (see ParseFatBpb, and a root directory chain that is broken);
  // EFI_DEVICE_ERROR when the disk cannot be read. The disk must outlive the volume, and the volume
  // every FatFile opened on it.
  [[nodiscard]] static EFI_STATUS Mount(DiskAccess &Disk, std::unique_ptr<FatVolume> &Volume, FatClock Clock = {});
  FatVolume(const FatVolume &) = delete;
  FatVolume &operator=(const FatVolume &) = delete;

  // EFI_SUCCESS; a read-only disk still opens (writes then return EFI_WRITE_PROTECTED).
  [[nodiscard]] EFI_STATUS OpenRoot(std::unique_ptr<FatFile> &Root);
  // The root directory's volume-ID entry, else the BPB's label, else empty.
  std::u16string Label();
  // Writes the root volume-ID entry and the BPB copy (and its FAT32 backup). An empty label removes
  // the label. EFI_SUCCESS; EFI_INVALID_PARAMETER for a label that is not 11 valid characters;
  // EFI_WRITE_PROTECTED; EFI_VOLUME_FULL when a FAT12/16 root has no free entry; EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS SetLabel(std::u16string_view Label);
  uint64_t VolumeBytes() const { return uint64_t(mGeometry.ClusterCount) * mGeometry.BytesPerCluster; }
  uint64_t FreeBytes() const { return uint64_t(mTable.FreeCount()) * mGeometry.BytesPerCluster; }
  bool ReadOnly() const { return mDisk.ReadOnly(); }
  FatType Type() const { return mGeometry.Type; }
  const FAT_GEOMETRY &Geometry() const { return mGeometry; }
  // Writes pending FAT sectors and FSInfo, then flushes the disk. EFI_SUCCESS or EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS Flush();

  // ---- Used by the engine's directory and file code.
  FatTable &Table() { return mTable; }
  EFI_TIME Now() const { return mClock(); }
  std::shared_ptr<FAT_NODE> RootNode() { return mRoot; }
  // Bytes of a node's data (a file's contents, a directory's entries) within its allocated clusters.
  [[nodiscard]] EFI_STATUS ReadNode(const FAT_NODE &Node, uint64_t Offset, size_t Length, void *Buffer);
  [[nodiscard]] EFI_STATUS WriteNode(const FAT_NODE &Node, uint64_t Offset, size_t Length, const void *Buffer);
  [[nodiscard]] EFI_STATUS ZeroNode(const FAT_NODE &Node, uint64_t Offset, uint64_t Length);
  // The clusters a node holds for Bytes of data: grows all-or-nothing (EFI_VOLUME_FULL) or frees
  // the tail. The entry's first cluster follows.
  [[nodiscard]] EFI_STATUS ResizeChain(FAT_NODE &Node, uint64_t Bytes);
  uint64_t AllocatedBytes(const FAT_NODE &Node) const;
  // The node's short entry into its parent directory (disk and the parent's cached bytes).
  [[nodiscard]] EFI_STATUS WriteEntry(FAT_NODE &Node);
  // Changed FAT sectors into every FAT copy, then FSInfo. EFI_SUCCESS or EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS CommitMetadata();
  // Reads a directory node's bytes into DirBytes once.
  [[nodiscard]] EFI_STATUS LoadDirectory(FAT_NODE &Node);
  [[nodiscard]] EFI_STATUS WriteDirectory(FAT_NODE &Dir, uint32_t Offset, const void *Bytes, uint32_t Length);
  uint64_t EntryDiskOffset(const FAT_NODE &Dir, uint32_t Offset) const;
  // The shared node for the entry at EntryOffset of Dir, made (chain walked and checked) when no
  // handle has it open. EFI_VOLUME_CORRUPTED when the entry's cluster or chain is broken or its size
  // exceeds its chain.
  [[nodiscard]] EFI_STATUS NodeFor(const std::shared_ptr<FAT_NODE> &Dir, uint32_t FirstSlotOffset, uint32_t EntryOffset,
                                   const FAT_DIR_ENTRY &Entry, std::u16string Name, std::shared_ptr<FAT_NODE> &Node);
  // After the node's entry moved (rename).
  void Rekey(const std::shared_ptr<FAT_NODE> &Node);
  void Forget(const FAT_NODE &Node);

private:
  FatVolume(DiskAccess &Disk, const FAT_GEOMETRY &Geometry, FatTable Table, FatClock Clock);
  [[nodiscard]] EFI_STATUS LoadRoot();
  void LoadFsInfo();
  [[nodiscard]] EFI_STATUS WriteLabelEntry(const FAT_SHORT_NAME &Stored, bool Remove);
  [[nodiscard]] EFI_STATUS WriteBpbLabel(const FAT_SHORT_NAME &Stored);
  template <class Step>
  [[nodiscard]] EFI_STATUS ForEachRun(const FAT_NODE &Node, uint64_t Offset, uint64_t Length, Step &&Run) const;

  DiskAccess &mDisk;
  FAT_GEOMETRY mGeometry;
  FatTable mTable;
  FatClock mClock;
  std::shared_ptr<FAT_NODE> mRoot;
  std::map<uint64_t, std::weak_ptr<FAT_NODE>> mOpenNodes;
  bool mFsInfoValid = false;
  FAT_FSINFO mFsInfoWritten;
};

} // namespace qv::host
