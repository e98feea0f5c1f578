// GetInfo and SetInfo: EFI_FILE_INFO built from and applied to entries (including rename and move),
// and the two volume information types.
#include <algorithm>
#include <cstring>

#include "storage/FatDirectory.h"
#include "storage/FatFile.h"
#include "storage/FatName.h"

namespace qv::host {
namespace {

constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFULL;
constexpr uint8_t SETTABLE_ATTRIBUTES = FAT_ATTR_READ_ONLY | FAT_ATTR_HIDDEN | FAT_ATTR_SYSTEM | FAT_ATTR_ARCHIVE;

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

// Appends Name and its terminating NUL, which resize has already zeroed: a two-character name adds
// 6 bytes.
void AppendName(std::vector<uint8_t> &Record, std::u16string_view Name) {
  size_t At = Record.size();
  Record.resize(At + (Name.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(Record.data() + At, Name.data(), Name.size() * sizeof(char16_t));
}

// A NUL-terminated UTF-16 string from unaligned bytes; false when no NUL comes before the end.
bool LoadName(const uint8_t *Bytes, size_t Length, std::u16string &Name) {
  Name.clear();
  // The copy through Unit allows any alignment. The bound leaves out an odd last byte, and
  // whatever follows the first NUL is ignored.
  for (size_t At = 0; At + sizeof(char16_t) <= Length; At += sizeof(char16_t)) {
    char16_t Unit;
    std::memcpy(&Unit, Bytes + At, sizeof(Unit));
    if (Unit == u'\0') return true;
    Name += Unit;
  }
  return false;
}

// A short buffer is left unwritten and only the needed size is reported, so a caller can ask with
// size 0 first and then allocate.
EFI_STATUS CopyOut(const std::vector<uint8_t> &Record, size_t &BufferSize, void *Buffer) {
  if (BufferSize < Record.size()) {
    BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  BufferSize = Record.size();
  return EFI_SUCCESS;
}

std::vector<uint8_t> FileSystemInfo(FatVolume &Volume) {
  std::u16string Label = Volume.Label();
  EFI_FILE_SYSTEM_INFO Info{};
  Info.ReadOnly = Volume.ReadOnly();
  Info.VolumeSize = Volume.VolumeBytes();
  Info.FreeSpace = Volume.FreeBytes();
  Info.BlockSize = Volume.Geometry().BytesPerCluster;
  // The record starts as the fixed part alone, so the name lands right behind it. The fixed part
  // is filled in last because Size counts the name too.
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO);
  AppendName(Record, Label);
  Info.Size = Record.size();
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  return Record;
}

// An all-zero time is accepted because SetFileInfo takes it to mean that the stored time stays.
bool TimeAcceptable(const EFI_TIME &Time) { return IsZeroTime(Time) || ValidEfiTime(Time); }

// The walk starts at Candidate itself, so a directory counts as inside itself. Moving \A to \A\B\C
// starts at B, climbs to A and is refused.
bool InsideOf(const FAT_NODE *Candidate, const FAT_NODE &Ancestor) {
  for (; Candidate != nullptr; Candidate = Candidate->Parent.get()) {
    if (Candidate == &Ancestor) return true;
  }
  return false;
}

} // namespace

// Uses just the node's own fields and the volume, so ReadDirectory can pass a temporary node that
// was never looked up.
EFI_STATUS BuildFileInfo(FatVolume &Volume, const FAT_NODE &Node, std::vector<uint8_t> &Record) {
  uint64_t ClusterBytes = Volume.Geometry().BytesPerCluster;
  EFI_FILE_INFO Info{};
  if (Node.IsDirectory()) {
    // Directories report the bytes their chain holds, as the UEFI FAT driver does.
    Info.FileSize = Volume.AllocatedBytes(Node);
    Info.PhysicalSize = Info.FileSize;
  } else {
    Info.FileSize = Node.Entry.FileSize;
    // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give 9095 / 4096 = 2, so
    // 8192. An empty file gives 0.
    Info.PhysicalSize = (Info.FileSize + ClusterBytes - 1) / ClusterBytes * ClusterBytes;
  }
  const FAT_DIR_ENTRY &Entry = Node.Entry;
  Info.CreateTime = FromFatStamp(Entry.CreateDate, Entry.CreateTime, Entry.CreateTenths);
  // FAT stores only a date for the last access, so the time of day reads as midnight.
  Info.LastAccessTime = FromFatStamp(Entry.AccessDate, 0, 0);
  Info.ModificationTime = FromFatStamp(Entry.WriteDate, Entry.WriteTime, 0);
  Info.Attribute = (Entry.Attributes & EFI_FILE_VALID_ATTR) | (Node.IsDirectory() ? EFI_FILE_DIRECTORY : 0);
  Record.assign(SIZE_OF_EFI_FILE_INFO, 0);
  AppendName(Record, Node.Name);
  Info.Size = Record.size();
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
  return EFI_SUCCESS;
}

EFI_STATUS FatFile::GetInfo(const EFI_GUID &Type, size_t &BufferSize, void *Buffer) {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  std::vector<uint8_t> Record;
  if (SameGuid(Type, gEfiFileInfoGuid)) {
    Status = BuildFileInfo(mVolume, *mNode, Record);
    if (EFI_ERROR(Status)) return Status;
  } else if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    Record = FileSystemInfo(mVolume);
  } else if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    AppendName(Record, mVolume.Label());
  } else {
    return EFI_UNSUPPORTED;
  }
  return CopyOut(Record, BufferSize, Buffer);
}

EFI_STATUS FatFile::SetInfo(const EFI_GUID &Type, size_t BufferSize, const void *Buffer) {
  EFI_STATUS Status = CheckUsable(false);
  if (EFI_ERROR(Status)) return Status;
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  std::u16string Label;
  if (SameGuid(Type, gEfiFileInfoGuid)) return SetFileInfo(BufferSize, Buffer);
  // Only the label is taken from this record; its sizes and read-only flag are ignored.
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(char16_t)) return EFI_BAD_BUFFER_SIZE;
    if (!LoadName(Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO, Label))
      return EFI_INVALID_PARAMETER;
    return mVolume.SetLabel(Label);
  }
  if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    if (BufferSize < sizeof(char16_t)) return EFI_BAD_BUFFER_SIZE;
    if (!LoadName(Bytes, BufferSize, Label)) return EFI_INVALID_PARAMETER;
    return mVolume.SetLabel(Label);
  }
  return EFI_UNSUPPORTED;
}

// Checks the record first, then the handle, then what may change on this node, and only then
// applies the name, the size, and the attributes and times, in that order. The entry is written
// once at the end, after ResizeFile has changed it in memory.
EFI_STATUS FatFile::SetFileInfo(size_t BufferSize, const void *Buffer) {
  // The smallest valid record is the fixed part plus the NUL of an empty name.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(char16_t)) return EFI_BAD_BUFFER_SIZE;
  EFI_FILE_INFO Info;
  std::memcpy(&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
  // Size comes from the caller and bounds the name scan below, so it has to fit the buffer. The
  // lower limit also keeps the subtraction there from wrapping around.
  if (Info.Size < SIZE_OF_EFI_FILE_INFO + sizeof(char16_t) || Info.Size > BufferSize) return EFI_BAD_BUFFER_SIZE;
  std::u16string Name;
  if (!LoadName(static_cast<const uint8_t *>(Buffer) + SIZE_OF_EFI_FILE_INFO, Info.Size - SIZE_OF_EFI_FILE_INFO, Name))
    return EFI_INVALID_PARAMETER;
  bool TimesValid =
      TimeAcceptable(Info.CreateTime) && TimeAcceptable(Info.LastAccessTime) && TimeAcceptable(Info.ModificationTime);
  if ((Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0 || !TimesValid) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = CheckUsable(true);
  if (EFI_ERROR(Status)) return Status;
  bool IsDir = IsDirectory();
  if (mNode->Root || ((Info.Attribute & EFI_FILE_DIRECTORY) != 0) != IsDir) return EFI_ACCESS_DENIED;
  // A directory's size can't be set, so it must be the value GetInfo reports; a caller that reads
  // the record, edits it and writes it back passes.
  if (IsDir && Info.FileSize != mVolume.AllocatedBytes(*mNode)) return EFI_ACCESS_DENIED;
  // The comparison is exact, so a change of case alone also counts as a rename.
  if (Name != mNode->Name) {
    Status = Rename(Name);
    if (EFI_ERROR(Status)) return Status;
  }
  if (!IsDir && Info.FileSize != mNode->Entry.FileSize) {
    Status = ResizeFile(Info.FileSize);
    if (EFI_ERROR(Status)) return Status;
  }
  FAT_DIR_ENTRY &Entry = mNode->Entry;
  // Bits outside the settable set, the directory bit among them, keep their stored value. This
  // runs after ResizeFile, so the caller's archive bit wins over the one Touch set.
  Entry.Attributes = uint8_t((Entry.Attributes & ~SETTABLE_ATTRIBUTES) | (Info.Attribute & SETTABLE_ATTRIBUTES));
  if (!IsZeroTime(Info.CreateTime)) {
    FAT_STAMP Stamp = ToFatStamp(Info.CreateTime);
    Entry.CreateDate = Stamp.Date;
    Entry.CreateTime = Stamp.Time;
    Entry.CreateTenths = Stamp.Tenths;
  }
  // A time given here replaces the stamp a resize just made; a zero time lets that stamp stand.
  if (!IsZeroTime(Info.ModificationTime)) {
    FAT_STAMP Stamp = ToFatStamp(Info.ModificationTime);
    Entry.WriteDate = Stamp.Date;
    Entry.WriteTime = Stamp.Time;
  }
  if (!IsZeroTime(Info.LastAccessTime)) Entry.AccessDate = ToFatStamp(Info.LastAccessTime).Date;
  Status = mVolume.WriteEntry(*mNode);
  if (EFI_ERROR(Status)) return Status;
  return mVolume.CommitMetadata();
}

// Updates the chain and the entry in memory; SetFileInfo stores the entry and commits afterwards.
EFI_STATUS FatFile::ResizeFile(uint64_t NewSize) {
  if (NewSize > MAX_FILE_SIZE) return EFI_ACCESS_DENIED;
  uint64_t OldSize = mNode->Entry.FileSize;
  EFI_STATUS Status = mVolume.ResizeChain(*mNode, NewSize);
  // Shrinking from 5000 to 100 clears nothing, so old bytes can remain in the last cluster.
  // Growing again zeroes from byte 100 on, which covers them.
  if (!EFI_ERROR(Status) && NewSize > OldSize) Status = mVolume.ZeroNode(*mNode, OldSize, NewSize - OldSize);
  if (EFI_ERROR(Status)) {
    (void)mVolume.ResizeChain(*mNode, OldSize);
    (void)mVolume.CommitMetadata();
    return Status;
  }
  mNode->Entry.FileSize = uint32_t(NewSize);
  Touch(true);
  return EFI_SUCCESS;
}

// The entry moves to its new name (and directory) by removing it and adding it again; if adding fails
// the old slots are put back as they were.
EFI_STATUS FatFile::Rename(std::u16string_view NewName) {
  // A relative name starts at the parent directory, not at this node: renaming \A\X to "B\Y" gives
  // \A\B\Y.
  bool Absolute = !NewName.empty() && NewName.front() == u'\\';
  std::vector<std::u16string_view> Parts = SplitFatPath(NewName);
  if (Parts.empty()) return EFI_INVALID_PARAMETER;
  std::u16string Leaf;
  EFI_STATUS Status = NormalizeLongName(Parts.back(), Leaf);
  if (EFI_ERROR(Status)) return Status;
  Parts.pop_back();
  std::shared_ptr<FAT_NODE> Target = Absolute ? mVolume.RootNode() : mNode->Parent;
  Status = WalkFatDirs(mVolume, Target, Parts);
  if (EFI_ERROR(Status)) return Status;
  std::shared_ptr<FAT_NODE> Existing;
  Status = FindChild(mVolume, Target, Leaf, Existing);
  // FindChild ignores case, so changing "readme" to "README" finds this very node, which is
  // allowed. Any other match is a name already in use.
  if (Status == EFI_SUCCESS && Existing != mNode) return EFI_ACCESS_DENIED;
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  if (IsDirectory() && InsideOf(Target.get(), *mNode)) return EFI_ACCESS_DENIED;

  std::shared_ptr<FAT_NODE> OldParent = mNode->Parent;
  // Saves the raw long-name and short entries before RemoveEntry marks them deleted. With the
  // first slot at 64 and the short entry at 128, that is bytes 64 to 159, or three 32-byte
  // entries.
  std::vector<uint8_t> OldSlots(OldParent->DirBytes.begin() + mNode->FirstSlotOffset,
                                OldParent->DirBytes.begin() + mNode->EntryOffset + FAT_DIR_ENTRY_BYTES);
  Status = RemoveEntry(mVolume, *OldParent, mNode->FirstSlotOffset, mNode->EntryOffset);
  if (EFI_ERROR(Status)) return Status;
  // AddEntry sets the short name in the entry it is given, so it works on a copy and the node
  // keeps its old entry if adding fails.
  FAT_DIR_ENTRY Moved = mNode->Entry;
  uint32_t FirstSlot = 0;
  uint32_t EntryOffset = 0;
  Status = AddEntry(mVolume, *Target, Leaf, Moved, FirstSlot, EntryOffset);
  if (EFI_ERROR(Status)) {
    (void)mVolume.WriteDirectory(*OldParent, mNode->FirstSlotOffset, OldSlots.data(), uint32_t(OldSlots.size()));
    (void)mVolume.CommitMetadata();
    return Status;
  }
  mNode->Entry = Moved;
  mNode->Name = Leaf;
  mNode->Parent = Target;
  mNode->FirstSlotOffset = FirstSlot;
  mNode->EntryOffset = EntryOffset;
  // Called only once the node carries its new parent and offsets.
  mVolume.Rekey(mNode);
  // A directory's ".." names its parent's cluster, so it needs rewriting only when the parent
  // changed.
  if (IsDirectory() && Target != OldParent) {
    Status = WriteDotDot(mVolume, *mNode, *Target);
    if (EFI_ERROR(Status)) return Status;
  }
  return mVolume.CommitMetadata();
}

} // namespace qv::host
