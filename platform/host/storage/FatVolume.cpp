// Mounting, data I/O over cluster runs, the shared nodes of open files, FAT and FSInfo write-back, and
// the volume label.
#include "storage/FatVolume.h"

#include <algorithm>
#include <cstring>

#include "runtime/LittleEndian.h"
#include "storage/FatDirectory.h"
#include "storage/FatFile.h"
#include "storage/FatName.h"

namespace qv::host {
namespace {

// The text a boot sector holds when the volume has no label. Label reads it as no label, and
// SetLabel writes it when removing one.
constexpr uint8_t NO_NAME_LABEL[FAT_LABEL_BYTES] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
constexpr size_t ZERO_CHUNK = 64 * 1024;

} // namespace

// A fixed stamp, 1 January 2024 at 12:00, used when the volume is mounted without a clock.
EFI_TIME FatDefaultTime() {
  EFI_TIME Time{};
  Time.Year = 2024;
  Time.Month = 1;
  Time.Day = 1;
  Time.Hour = 12;
  return Time;
}

FatVolume::FatVolume(DiskAccess &Disk, const FAT_GEOMETRY &Geometry, FatTable Table, FatClock Clock)
    : mDisk(Disk), mGeometry(Geometry), mTable(std::move(Table)), mClock(Clock ? std::move(Clock) : FatDefaultTime) {}

// Builds the volume in a local and hands it over at the very end, so on failure Volume keeps what
// it held. Disk is kept by reference and must outlive the volume.
EFI_STATUS FatVolume::Mount(DiskAccess &Disk, std::unique_ptr<FatVolume> &Volume, FatClock Clock) {
  // A disk too small for a boot sector cannot hold this file system, so it is reported as
  // unsupported and not as a failed read.
  if (Disk.Size() < FAT_BOOT_SECTOR_BYTES) return EFI_UNSUPPORTED;
  uint8_t BootSector[FAT_BOOT_SECTOR_BYTES];
  if (!Disk.Read(0, sizeof(BootSector), BootSector)) return EFI_DEVICE_ERROR;
  FAT_GEOMETRY Geometry;
  EFI_STATUS Status = ParseFatBpb(BootSector, Disk.Size(), Geometry);
  if (EFI_ERROR(Status)) return Status;
  // Not zero-filled first: on a large FAT32 volume that would cost as much as the read.
  FatTable::Buffer FatBytes = FatTable::NewBuffer(Geometry.FatBytes());
  // Only the active copy is read. With ActiveFat = 1 the read starts one whole FAT after
  // FatOffset.
  if (!Disk.Read(Geometry.FatOffset + Geometry.ActiveFat * Geometry.FatBytes(), Geometry.FatBytes(), FatBytes.get()))
    return EFI_DEVICE_ERROR;
  FatTable Table(Geometry.Type, Geometry.ClusterCount, Geometry.BytesPerSector, std::move(FatBytes));
  std::unique_ptr<FatVolume> Result(new FatVolume(Disk, Geometry, std::move(Table), std::move(Clock)));
  // Has no status to check: without a readable FSInfo the allocation search simply starts at the
  // first cluster.
  Result->LoadFsInfo();
  Status = Result->LoadRoot();
  if (EFI_ERROR(Status)) return Status;
  Volume = std::move(Result);
  return EFI_SUCCESS;
}

// The free count is always counted from the FAT held in memory; FSInfo only seeds where allocation
// starts, and is rewritten with the true numbers on the first change.
void FatVolume::LoadFsInfo() {
  // Zero means that the volume has no FSInfo sector.
  if (mGeometry.FsInfoSector == 0) return;
  std::vector<uint8_t> Sector(mGeometry.BytesPerSector);
  if (!mDisk.Read(uint64_t(mGeometry.FsInfoSector) * mGeometry.BytesPerSector, Sector.size(), Sector.data())) return;
  // While this flag is false, CommitMetadata leaves the sector alone. mFsInfoWritten remembers
  // what the disk holds, so that unchanged numbers are not written again.
  mFsInfoValid = ParseFsInfo(Sector, mFsInfoWritten);
  if (mFsInfoValid) mTable.SetNextFreeHint(mFsInfoWritten.NextFree);
}

// The root has no directory entry of its own, so its node is made up here. On FAT12 and FAT16 it
// is a fixed area outside the clusters, and Clusters stays empty; on FAT32 it is an ordinary
// chain, and a broken one fails the mount.
EFI_STATUS FatVolume::LoadRoot() {
  mRoot = std::make_shared<FAT_NODE>();
  mRoot->Root = true;
  mRoot->Entry.Attributes = FAT_ATTR_DIRECTORY;
  if (mGeometry.Type != FatType::Fat32) return EFI_SUCCESS;
  mRoot->Entry.FirstCluster = mGeometry.RootCluster;
  return mTable.WalkChain(mGeometry.RootCluster, mRoot->Clusters);
}

EFI_STATUS FatVolume::OpenRoot(std::unique_ptr<FatFile> &Root) {
  // Handles on the root share the one node mRoot. The last argument follows the disk: false when
  // it is read-only.
  Root = std::make_unique<FatFile>(*this, mRoot, !mDisk.ReadOnly());
  return EFI_SUCCESS;
}

uint64_t FatVolume::AllocatedBytes(const FAT_NODE &Node) const {
  // The fixed root has no clusters to count. With 512 entries of 32 bytes it holds 16384 bytes.
  if (Node.Root && mGeometry.Type != FatType::Fat32) return uint64_t(mGeometry.RootEntryCount) * FAT_DIR_ENTRY_BYTES;
  return uint64_t(Node.Clusters.size()) * mGeometry.BytesPerCluster;
}

// Calls Run(DiskOffset, BufferOffset, Length) once per stretch of physically contiguous clusters.
template <class Step>
EFI_STATUS FatVolume::ForEachRun(const FAT_NODE &Node, uint64_t Offset, uint64_t Length, Step &&Run) const {
  // Returns before the range check and before Clusters is indexed, so an empty node is fine with
  // length zero.
  if (Length == 0) return EFI_SUCCESS;
  // Written as a subtraction so that Offset + Length cannot overflow. Past this check, each
  // cluster index used below exists.
  if (Offset > AllocatedBytes(Node) || Length > AllocatedBytes(Node) - Offset) return EFI_VOLUME_CORRUPTED;
  if (Node.Root && mGeometry.Type != FatType::Fat32) return Run(mGeometry.RootDirOffset + Offset, 0, Length);
  const uint64_t ClusterBytes = mGeometry.BytesPerCluster;
  uint64_t Done = 0;
  while (Done < Length) {
    // Worked example with 4096-byte clusters {5, 6, 9}, Offset 1000 and Length 10000: the first
    // run starts 1000 bytes into cluster 5 and spans cluster 6, 3096 + 4096 = 7192 bytes. The
    // second starts at cluster 9 and is cut to the remaining 2808.
    size_t Index = size_t((Offset + Done) / ClusterBytes);
    uint64_t Within = (Offset + Done) % ClusterBytes;
    // Taken before the loop below moves Index on, since the run's disk offset comes from its first
    // cluster.
    uint32_t Start = Node.Clusters[Index];
    uint64_t RunBytes = ClusterBytes - Within;
    while (RunBytes < Length - Done && Index + 1 < Node.Clusters.size() &&
           Node.Clusters[Index + 1] == Node.Clusters[Index] + 1) {
      ++Index;
      RunBytes += ClusterBytes;
    }
    RunBytes = std::min(RunBytes, Length - Done);
    EFI_STATUS Status = Run(mGeometry.ClusterOffset(Start) + Within, Done, RunBytes);
    // Stops at the first failure; runs already transferred are not undone.
    if (EFI_ERROR(Status)) return Status;
    Done += RunBytes;
  }
  return EFI_SUCCESS;
}

// Reads from allocated space and knows nothing of the file size. A range beyond the clusters gives
// EFI_VOLUME_CORRUPTED, so a caller has to cut the length to FileSize first.
EFI_STATUS FatVolume::ReadNode(const FAT_NODE &Node, uint64_t Offset, size_t Length, void *Buffer) {
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  return ForEachRun(Node, Offset, Length, [&](uint64_t Disk, uint64_t At, uint64_t Run) {
    return mDisk.Read(Disk, size_t(Run), Bytes + At) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  });
}

// Does not grow the node: the clusters must already be there, from ResizeChain.
EFI_STATUS FatVolume::WriteNode(const FAT_NODE &Node, uint64_t Offset, size_t Length, const void *Buffer) {
  if (mDisk.ReadOnly()) return EFI_WRITE_PROTECTED;
  auto *Bytes = static_cast<const uint8_t *>(Buffer);
  return ForEachRun(Node, Offset, Length, [&](uint64_t Disk, uint64_t At, uint64_t Run) {
    return mDisk.Write(Disk, size_t(Run), Bytes + At) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  });
}

EFI_STATUS FatVolume::ZeroNode(const FAT_NODE &Node, uint64_t Offset, uint64_t Length) {
  static const std::vector<uint8_t> Zeros(ZERO_CHUNK);
  // Writes from one shared block of zeros, however long the range: 150000 bytes go out as 65536,
  // 65536 and 18928.
  while (Length != 0) {
    size_t Chunk = size_t(std::min<uint64_t>(Length, ZERO_CHUNK));
    EFI_STATUS Status = WriteNode(Node, Offset, Chunk, Zeros.data());
    if (EFI_ERROR(Status)) return Status;
    Offset += Chunk;
    Length -= Chunk;
  }
  return EFI_SUCCESS;
}

// Changes the table in memory and the node, not the disk. The caller still has to store the entry
// with WriteEntry and the table with CommitMetadata, and new clusters keep their old contents
// until they are written.
EFI_STATUS FatVolume::ResizeChain(FAT_NODE &Node, uint64_t Bytes) {
  // The fixed root can neither grow nor shrink, so this only checks that the size fits.
  if (Node.Root && mGeometry.Type != FatType::Fat32)
    return Bytes <= AllocatedBytes(Node) ? EFI_SUCCESS : EFI_VOLUME_FULL;
  // Rounds up: with 4096-byte clusters, 4097 bytes need 2 and 0 bytes need none.
  uint64_t Needed = (Bytes + mGeometry.BytesPerCluster - 1) / mGeometry.BytesPerCluster;
  // Also keeps the count within 32 bits for the cast passed to Allocate.
  if (Needed > mGeometry.ClusterCount) return EFI_VOLUME_FULL;
  if (Needed > Node.Clusters.size()) {
    // Zero tells Allocate to start a new chain, as for a file that was empty.
    uint32_t Last = Node.Clusters.empty() ? 0 : Node.Clusters.back();
    EFI_STATUS Status = mTable.Allocate(uint32_t(Needed - Node.Clusters.size()), Last, Node.Clusters);
    if (EFI_ERROR(Status)) return Status;
    // Matters for a file that had no clusters; otherwise the first cluster is the same as before.
    Node.Entry.FirstCluster = Node.Clusters.front();
    return EFI_SUCCESS;
  }
  if (Needed == Node.Clusters.size()) return EFI_SUCCESS;
  // The clusters to free are copied out before the resize drops them from the node.
  std::vector<uint32_t> Tail(Node.Clusters.begin() + ptrdiff_t(Needed), Node.Clusters.end());
  Node.Clusters.resize(size_t(Needed));
  mTable.Free(Tail);
  // The last cluster kept still links to the first one freed, so it is given an end mark. With
  // nothing kept, a first cluster of 0 stands for an empty file.
  if (Node.Clusters.empty())
    Node.Entry.FirstCluster = 0;
  else
    mTable.Terminate(Node.Clusters.back());
  return EFI_SUCCESS;
}

// Besides addressing the entry, this offset is the key of mOpenNodes. Offset must lie inside the
// directory, since the cluster index is not checked: with 4096-byte clusters, offset 4160 is 64
// bytes into the second one.
uint64_t FatVolume::EntryDiskOffset(const FAT_NODE &Dir, uint32_t Offset) const {
  if (Dir.Root && mGeometry.Type != FatType::Fat32) return mGeometry.RootDirOffset + Offset;
  uint32_t Cluster = Dir.Clusters[Offset / mGeometry.BytesPerCluster];
  return mGeometry.ClusterOffset(Cluster) + Offset % mGeometry.BytesPerCluster;
}

EFI_STATUS FatVolume::LoadDirectory(FAT_NODE &Node) {
  if (Node.DirLoaded) return EFI_SUCCESS;
  std::vector<uint8_t> Bytes(size_t(AllocatedBytes(Node)));
  EFI_STATUS Status = ReadNode(Node, 0, Bytes.size(), Bytes.data());
  if (EFI_ERROR(Status)) return Status;
  // The cache is filled and flagged only after a complete read, so a failed load is tried again
  // next time.
  Node.DirBytes = std::move(Bytes);
  Node.DirLoaded = true;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::WriteDirectory(FAT_NODE &Dir, uint32_t Offset, const void *Bytes, uint32_t Length) {
  EFI_STATUS Status = LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  // Widened to 64 bits so that the sum cannot wrap. A directory has to be extended before anything
  // is written past its end.
  if (uint64_t(Offset) + Length > Dir.DirBytes.size()) return EFI_VOLUME_CORRUPTED;
  // The disk is written first and the cached copy updated only on success, so that a failed write
  // does not show up in later lookups.
  Status = WriteNode(Dir, Offset, Length, Bytes);
  if (EFI_ERROR(Status)) return Status;
  std::memcpy(Dir.DirBytes.data() + Offset, Bytes, Length);
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::WriteEntry(FAT_NODE &Node) {
  // The root has no parent and no entry to store.
  if (Node.Root) return EFI_SUCCESS;
  FAT_RAW_ENTRY Raw = StoreDirEntry(Node.Entry);
  return WriteDirectory(*Node.Parent, Node.EntryOffset, Raw.data(), FAT_DIR_ENTRY_BYTES);
}

EFI_STATUS FatVolume::CommitMetadata() {
  const uint32_t SectorBytes = mGeometry.BytesPerSector;
  for (uint32_t Sector : mTable.TakeDirtySectors()) {
    const uint8_t *Source = mTable.Bytes() + uint64_t(Sector) * SectorBytes;
    for (uint32_t Copy = 0; Copy < mGeometry.FatCount; ++Copy) {
      // Without mirroring just the active copy is kept current, the same one Mount read.
      if (!mGeometry.Mirrored && Copy != mGeometry.ActiveFat) continue;
      uint64_t Offset = mGeometry.FatOffset + Copy * mGeometry.FatBytes() + uint64_t(Sector) * SectorBytes;
      if (!mDisk.Write(Offset, SectorBytes, Source)) return EFI_DEVICE_ERROR;
    }
  }
  // FreeCount may scan the whole table here if nothing has asked for it yet.
  FAT_FSINFO Now{mTable.FreeCount(), mTable.NextFreeHint()};
  if (!mFsInfoValid || (Now.FreeCount == mFsInfoWritten.FreeCount && Now.NextFree == mFsInfoWritten.NextFree))
    return EFI_SUCCESS;
  // The two numbers lie side by side in the sector, so one eight-byte write replaces them and
  // leaves the other fields as they are.
  uint8_t Fields[8];
  StoreLe32(Fields, Now.FreeCount);
  StoreLe32(Fields + 4, Now.NextFree);
  uint64_t Offset = uint64_t(mGeometry.FsInfoSector) * SectorBytes + FSINFO_FREE_COUNT_OFFSET;
  if (!mDisk.Write(Offset, sizeof(Fields), Fields)) return EFI_DEVICE_ERROR;
  mFsInfoWritten = Now;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Flush() {
  if (mDisk.ReadOnly()) return EFI_SUCCESS;
  // The table and FSInfo go to the disk before the disk itself is flushed, so the flush covers
  // them too.
  EFI_STATUS Status = CommitMetadata();
  if (EFI_ERROR(Status)) return Status;
  return mDisk.Flush() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS FatVolume::NodeFor(const std::shared_ptr<FAT_NODE> &Dir, uint32_t FirstSlotOffset, uint32_t EntryOffset,
                              const FAT_DIR_ENTRY &Entry, std::u16string Name, std::shared_ptr<FAT_NODE> &Node) {
  // The position of the short entry on disk identifies a file. Opening it a second time finds the
  // live node, so both handles share one size and one cluster list.
  uint64_t Key = EntryDiskOffset(*Dir, EntryOffset);
  auto Found = mOpenNodes.find(Key);
  if (Found != mOpenNodes.end()) {
    // The map does not keep nodes alive: when the last handle is gone, the lock fails and a new
    // node replaces the stale one below.
    if (auto Open = Found->second.lock()) {
      Node = std::move(Open);
      return EFI_SUCCESS;
    }
  }
  auto Made = std::make_shared<FAT_NODE>();
  Made->Parent = Dir;
  Made->FirstSlotOffset = FirstSlotOffset;
  Made->EntryOffset = EntryOffset;
  Made->Entry = Entry;
  // FAT12/16 use the high half of the cluster field for other things.
  if (mGeometry.Type != FatType::Fat32) Made->Entry.FirstCluster &= 0xFFFF;
  Made->Name = std::move(Name);
  Made->Key = Key;
  // First cluster 0 means that nothing is allocated, and there is no chain to walk.
  if (Made->Entry.FirstCluster != 0) {
    EFI_STATUS Status = mTable.WalkChain(Made->Entry.FirstCluster, Made->Clusters);
    if (EFI_ERROR(Status)) return Status;
  }
  if (Made->IsDirectory() && Made->Clusters.empty()) return EFI_VOLUME_CORRUPTED;
  // Ensures that any range within FileSize is backed by clusters, which reads depend on.
  if (!Made->IsDirectory() && Made->Entry.FileSize > AllocatedBytes(*Made)) return EFI_VOLUME_CORRUPTED;
  // Registered after all checks, so a corrupt entry leaves no node in the map.
  mOpenNodes[Key] = Made;
  Node = std::move(Made);
  return EFI_SUCCESS;
}

// Call it after Parent and EntryOffset have their new values. Key still holds the old position at
// that point, which Forget needs to find the old record.
void FatVolume::Rekey(const std::shared_ptr<FAT_NODE> &Node) {
  Forget(*Node);
  Node->Key = EntryDiskOffset(*Node->Parent, Node->EntryOffset);
  mOpenNodes[Node->Key] = Node;
}

void FatVolume::Forget(const FAT_NODE &Node) {
  auto Found = mOpenNodes.find(Node.Key);
  if (Found == mOpenNodes.end()) return;
  auto Open = Found->second.lock();
  // The slot may have been taken over by a different live node under the same key, and that record
  // must stay.
  if (!Open || Open.get() == &Node) mOpenNodes.erase(Found);
}

std::u16string FatVolume::Label() {
  if (EFI_ERROR(LoadDirectory(*mRoot))) return {};
  uint32_t Offset = 0;
  // The entry in the root directory wins; the boot sector's copy is used only when there is none.
  if (FindLabelSlot(mRoot->DirBytes, Offset)) return LabelText(mRoot->DirBytes.data() + Offset);
  if (mGeometry.LabelOffset == 0 || std::memcmp(mGeometry.BpbLabel, NO_NAME_LABEL, FAT_LABEL_BYTES) == 0) return {};
  return LabelText(mGeometry.BpbLabel);
}

EFI_STATUS FatVolume::SetLabel(std::u16string_view Label) {
  if (mDisk.ReadOnly()) return EFI_WRITE_PROTECTED;
  FAT_SHORT_NAME Stored;
  EFI_STATUS Status = MakeLabel(Label, Stored);
  if (EFI_ERROR(Status)) return Status;
  // An empty or all-space label means removal.
  bool Remove = std::all_of(Stored.begin(), Stored.end(), [](uint8_t Byte) { return Byte == ' '; });
  Status = WriteLabelEntry(Stored, Remove);
  if (EFI_ERROR(Status)) return Status;
  FAT_SHORT_NAME BpbLabel;
  std::copy(std::begin(NO_NAME_LABEL), std::end(NO_NAME_LABEL), BpbLabel.begin());
  // On removal the boot sector gets the NO NAME text, not spaces.
  Status = WriteBpbLabel(Remove ? BpbLabel : Stored);
  if (EFI_ERROR(Status)) return Status;
  // Writes out any table changes made while finding room for the label entry.
  return CommitMetadata();
}

EFI_STATUS FatVolume::WriteLabelEntry(const FAT_SHORT_NAME &Stored, bool Remove) {
  EFI_STATUS Status = LoadDirectory(*mRoot);
  if (EFI_ERROR(Status)) return Status;
  uint32_t Offset = 0;
  bool Exists = FindLabelSlot(mRoot->DirBytes, Offset);
  if (Remove) {
    if (!Exists) return EFI_SUCCESS;
    // Marking the first byte is enough to delete the entry; the rest of it stays on disk.
    uint8_t Deleted = FAT_ENTRY_DELETED;
    return WriteDirectory(*mRoot, Offset, &Deleted, 1);
  }
  // An existing label entry is overwritten in place, so setting a label again does not add a
  // second one.
  if (!Exists) {
    Status = ReserveSlots(*this, *mRoot, 1, Offset);
    if (EFI_ERROR(Status)) return Status;
  }
  FAT_DIR_ENTRY Entry;
  Entry.Name = Stored;
  Entry.Attributes = FAT_ATTR_VOLUME_ID;
  FAT_STAMP Stamp = ToFatStamp(Now());
  Entry.WriteDate = Stamp.Date;
  Entry.WriteTime = Stamp.Time;
  FAT_RAW_ENTRY Raw = StoreDirEntry(Entry);
  return WriteDirectory(*mRoot, Offset, Raw.data(), FAT_DIR_ENTRY_BYTES);
}

// The BPB copy of the label, in the boot sector and (FAT32) its backup, which checkers compare.
EFI_STATUS FatVolume::WriteBpbLabel(const FAT_SHORT_NAME &Stored) {
  // Zero means that this boot sector has no label field.
  if (mGeometry.LabelOffset == 0) return EFI_SUCCESS;
  std::vector<uint64_t> Sectors = {0};
  if (mGeometry.BackupBootSector != 0) Sectors.push_back(mGeometry.BackupBootSector);
  for (uint64_t Sector : Sectors) {
    if (!mDisk.Write(Sector * mGeometry.BytesPerSector + mGeometry.LabelOffset, FAT_LABEL_BYTES, Stored.data()))
      return EFI_DEVICE_ERROR;
  }
  // Updated after all the writes succeeded, so that the fallback in Label agrees with the disk.
  std::copy(Stored.begin(), Stored.end(), mGeometry.BpbLabel);
  return EFI_SUCCESS;
}

} // namespace qv::host
