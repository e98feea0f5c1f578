// EFI_FILE_PROTOCOL behaviour on the engine: opening by path, reading, writing, positions, deleting.
// Every change is written through (data, entry, FAT copies, FSInfo) before the call returns, so the
// image is consistent between calls.
#include "storage/FatFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/FatDirectory.h"

namespace qv::host {
namespace {

constexpr uint64_t END_OF_FILE_POSITION = 0xFFFFFFFFFFFFFFFFULL;
// The directory entry keeps the size in 32 bits; this bound is what lets Write narrow End to
// uint32_t without loss.
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFULL;
// Matched as whole values, not bit by bit: WRITE without READ, CREATE without WRITE or an extra
// bit is refused.
constexpr uint64_t VALID_OPEN_MODES[] = {
    EFI_FILE_MODE_READ,
    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
    EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
};

bool ValidOpenMode(uint64_t Mode) {
  return std::find(std::begin(VALID_OPEN_MODES), std::end(VALID_OPEN_MODES), Mode) != std::end(VALID_OPEN_MODES);
}

// The four kept bits have the same values in EFI and FAT, so they pass straight through. A file
// also gets the archive bit, a directory the directory bit: read-only (0x01) becomes 0x21 for a
// file, hidden plus directory (0x12) stays 0x12.
uint8_t FatAttributes(uint64_t EfiAttributes) {
  uint8_t Kept = uint8_t(EfiAttributes & (EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE));
  return Kept | ((EfiAttributes & EFI_FILE_DIRECTORY) ? FAT_ATTR_DIRECTORY : FAT_ATTR_ARCHIVE);
}

} // namespace

// The order decides which status wins: a handle closed by its own Delete gives
// EFI_INVALID_PARAMETER, while other handles on the same node see the shared Deleted flag and give
// EFI_ACCESS_DENIED.
EFI_STATUS FatFile::CheckUsable(bool ForWrite) const {
  if (mClosed) return EFI_INVALID_PARAMETER;
  if (mNode->Deleted) return EFI_ACCESS_DENIED;
  if (!ForWrite) return EFI_SUCCESS;
  if (mVolume.ReadOnly()) return EFI_WRITE_PROTECTED;
  return mWritable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS FatFile::Open(std::u16string_view Path, uint64_t OpenMode, uint64_t Attributes,
                         std::unique_ptr<FatFile> &NewFile) {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  bool Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (!ValidOpenMode(OpenMode) || (Create && (Attributes & ~EFI_FILE_VALID_ATTR) != 0)) return EFI_INVALID_PARAMETER;
  // Tested before the lookup, so opening for write on a read-only disk gives this status even if
  // the file is missing.
  if (Write && mVolume.ReadOnly()) return EFI_WRITE_PROTECTED;
  bool Absolute = !Path.empty() && Path.front() == u'\\';
  std::shared_ptr<FAT_NODE> At = Absolute ? mVolume.RootNode() : mNode;
  if (!At->IsDirectory()) return EFI_NOT_FOUND;

  std::vector<std::u16string_view> Parts = SplitFatPath(Path);
  // An empty path or a lone '\' has no parts and opens the starting directory itself through ".".
  // For "\EFI\BOOT\A.EFI" Last is "A.EFI" and the walk covers "EFI" and "BOOT". Last views Path,
  // not Parts, so it outlives the pop_back.
  std::u16string_view Last = Parts.empty() ? u"." : Parts.back();
  if (!Parts.empty()) Parts.pop_back();
  Status = WalkFatDirs(mVolume, At, Parts);
  if (EFI_ERROR(Status)) return Status;
  // StepFatPath works on At in place, so the parent is kept apart for CreateChild.
  std::shared_ptr<FAT_NODE> Dir = At;
  Status = StepFatPath(mVolume, At, Last);
  bool Created = false;
  // CREATE on a name that exists opens it as it is, and Attributes is then ignored.
  if (Status == EFI_NOT_FOUND && Create) {
    Status = CreateChild(mVolume, Dir, Last, FatAttributes(Attributes), At);
    Created = true;
  }
  if (EFI_ERROR(Status)) return Status;
  // A file created read-only may still be written through the handle that created it.
  if (Write && !Created && (At->Entry.Attributes & FAT_ATTR_READ_ONLY) && !At->Root) return EFI_ACCESS_DENIED;
  NewFile = std::make_unique<FatFile>(mVolume, std::move(At), Write);
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::Read(size_t &BufferSize, void *Buffer) {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  if (IsDirectory()) return ReadDirectory(BufferSize, Buffer);
  uint64_t Size = mNode->Entry.FileSize;
  if (mPosition > Size) return EFI_DEVICE_ERROR;
  // With 1000 bytes in the file, position 900 and a 512-byte buffer, Count is 100. At position
  // 1000 it is 0, which is how the end shows.
  size_t Count = size_t(std::min<uint64_t>(BufferSize, Size - mPosition));
  Status = mVolume.ReadNode(*mNode, mPosition, Count, Buffer);
  if (EFI_ERROR(Status)) return Status;
  mPosition += Count;
  BufferSize = Count;
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::ReadDirectory(size_t &BufferSize, void *Buffer) {
  EFI_STATUS Status = mVolume.LoadDirectory(*mNode);
  if (EFI_ERROR(Status)) return Status;
  // A directory's position is a byte offset into its entries, not an item count. It is clamped
  // because the directory's bytes bound what NextDirItem may scan.
  uint32_t Offset = uint32_t(std::min<uint64_t>(mPosition, mNode->DirBytes.size()));
  FAT_DIR_ITEM Item;
  if (!NextDirItem(mNode->DirBytes, Offset, Item)) {
    mPosition = Offset;
    BufferSize = 0;
    return EFI_SUCCESS;
  }
  // Described from the entry alone: listing must not need (or keep) a node per child.
  FAT_NODE Child;
  Child.Entry = Item.Entry;
  // Only FAT32 uses the upper 16 bits as part of the cluster number; on FAT12 and FAT16 that field
  // can hold something else.
  if (mVolume.Type() != FatType::Fat32) Child.Entry.FirstCluster &= 0xFFFF;
  Child.Name = Item.Name();
  // The ".." of a directory directly below the root stores cluster 0, which is no data cluster and
  // starts no chain, so the root's own clusters stand in.
  bool DirToRoot = Child.IsDirectory() && Child.Entry.FirstCluster == 0;
  if (DirToRoot)
    Child.Clusters = mVolume.RootNode()->Clusters;
  else if (Child.IsDirectory())
    Status = mVolume.Table().WalkChain(Child.Entry.FirstCluster, Child.Clusters);
  if (EFI_ERROR(Status)) return Status;
  Child.Root = DirToRoot;
  std::vector<uint8_t> Info;
  Status = BuildFileInfo(mVolume, Child, Info);
  if (EFI_ERROR(Status)) return Status;
  // The position has not moved yet, so a retry with a larger buffer gets the same item.
  if (BufferSize < Info.size()) {
    BufferSize = Info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Info.data(), Info.size());
  BufferSize = Info.size();
  mPosition = Offset;
  return EFI_SUCCESS;
}

// Changes only the entry in memory; the caller still has to store it with WriteEntry.
void FatFile::Touch(bool Written) {
  FAT_STAMP Stamp = ToFatStamp(mVolume.Now());
  mNode->Entry.AccessDate = Stamp.Date;
  if (!Written) return;
  mNode->Entry.WriteDate = Stamp.Date;
  mNode->Entry.WriteTime = Stamp.Time;
  mNode->Entry.Attributes |= FAT_ATTR_ARCHIVE;
}

EFI_STATUS FatFile::Write(size_t &BufferSize, const void *Buffer) {
  EFI_STATUS Status = CheckUsable(true);
  if (IsDirectory() && !EFI_ERROR(Status)) Status = EFI_UNSUPPORTED;
  if (!EFI_ERROR(Status) && mPosition + BufferSize > MAX_FILE_SIZE) Status = EFI_ACCESS_DENIED;
  if (EFI_ERROR(Status)) {
    BufferSize = 0;
    return Status;
  }
  // Nothing is resized or stamped for an empty write, even when the position lies past the end.
  if (BufferSize == 0) return EFI_SUCCESS;
  uint64_t OldSize = mNode->Entry.FileSize;
  uint64_t End = mPosition + BufferSize;
  // Taking the larger size keeps an overwrite in the middle from cutting off the tail.
  Status = mVolume.ResizeChain(*mNode, std::max(End, OldSize));
  // The gap is cleared so that old cluster contents don't show up in the file. With size 100,
  // position 300 and 50 bytes to write, the chain is sized for 350, bytes 100 to 299 are zeroed
  // and the data goes to 300.
  if (!EFI_ERROR(Status) && mPosition > OldSize) Status = mVolume.ZeroNode(*mNode, OldSize, mPosition - OldSize);
  if (!EFI_ERROR(Status)) Status = mVolume.WriteNode(*mNode, mPosition, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    // Whatever was taken is given back, so a failed write leaves the chain as it was.
    (void)mVolume.ResizeChain(*mNode, OldSize);
    (void)mVolume.CommitMetadata();
    BufferSize = 0;
    return Status;
  }
  // The size grows only after the data is on disk, so the stored entry does not cover bytes whose
  // write failed.
  mNode->Entry.FileSize = uint32_t(std::max(End, OldSize));
  Touch(true);
  Status = mVolume.WriteEntry(*mNode);
  if (!EFI_ERROR(Status)) Status = mVolume.CommitMetadata();
  if (EFI_ERROR(Status)) {
    BufferSize = 0;
    return Status;
  }
  mPosition = End;
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::GetPosition(uint64_t &Position) const {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  if (IsDirectory()) return EFI_UNSUPPORTED;
  Position = mPosition;
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::SetPosition(uint64_t Position) {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  if (IsDirectory()) {
    if (Position != 0) return EFI_UNSUPPORTED;
    mPosition = 0;
    return EFI_SUCCESS;
  }
  // The end is looked up now and does not follow later growth. A position past the end is
  // accepted: Read then fails, while Write fills the gap with zeros.
  mPosition = Position == END_OF_FILE_POSITION ? mNode->Entry.FileSize : Position;
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::Flush() {
  EFI_STATUS Status = CheckUsable(true);
  if (EFI_ERROR(Status)) return Status;
  return mVolume.Flush();
}

EFI_STATUS FatFile::Delete() {
  // Checked before mClosed is set, since CheckUsable refuses a closed handle. The root has no
  // entry in a parent that could be removed.
  bool Usable = !EFI_ERROR(CheckUsable(true)) && !mNode->Root;
  mClosed = true;
  if (!Usable) return EFI_WARN_DELETE_FAILURE;
  if (IsDirectory()) {
    bool Empty = false;
    if (EFI_ERROR(DirectoryIsEmpty(mVolume, *mNode, Empty)) || !Empty) return EFI_WARN_DELETE_FAILURE;
  }
  // The entry goes before its clusters are freed; the other way round, a failure between the two
  // would leave an entry naming clusters that another file could take.
  if (EFI_ERROR(RemoveEntry(mVolume, *mNode->Parent, mNode->FirstSlotOffset, mNode->EntryOffset)))
    return EFI_WARN_DELETE_FAILURE;
  mVolume.Table().Free(mNode->Clusters);
  // The node is shared with other handles, so its cluster list is emptied along with the flag that
  // makes them refuse further use.
  mNode->Clusters.clear();
  mNode->Deleted = true;
  mVolume.Forget(*mNode);
  return EFI_ERROR(mVolume.CommitMetadata()) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
}

} // namespace qv::host
