// Directory contents: items with their long names, lookups, and entry placement.
#include "storage/FatDirectory.h"

#include <set>

#include "storage/FatName.h"

namespace qv::host {
namespace {

constexpr uint32_t MAX_DIR_BYTES = 65536 * FAT_DIR_ENTRY_BYTES;
// Rounds up: (255 + 12) / 13 = 20 pieces for the longest name.
constexpr uint32_t MAX_LFN_PIECES = (FAT_MAX_NAME_UNITS + FAT_LFN_UNITS_PER_ENTRY - 1) / FAT_LFN_UNITS_PER_ENTRY;
constexpr uint32_t MAX_NUMERIC_TAIL = 999999;

// LFN pieces seen so far, waiting for the short entry they belong to.
struct LFN_STATE {
  bool Active = false;
  uint32_t FirstSlot = 0;
  uint8_t Next = 0; // the order the next piece must have; 0 once complete
  uint8_t Checksum = 0;
  std::u16string Units;

  // Pieces are stored last part first, so the FAT_LFN_LAST piece opens a name and fixes its
  // length, first slot and checksum; later ones must count down from it with the same checksum, or
  // the name is dropped.
  void Take(const FAT_LFN_PIECE &Piece, uint32_t Slot) {
    uint8_t Order = Piece.Order & 0x1F;
    if (Piece.Order & FAT_LFN_LAST) {
      Active = Order != 0 && Order <= MAX_LFN_PIECES;
      FirstSlot = Slot;
      Checksum = Piece.Checksum;
      Units.assign(size_t(Order) * FAT_LFN_UNITS_PER_ENTRY, u'\0');
    } else if (!Active || Order != Next || Piece.Checksum != Checksum) {
      Active = false;
    }
    if (!Active) return;
    // Order is 1-based: piece 2 fills units 13 to 25.
    std::copy(Piece.Units.begin(), Piece.Units.end(), Units.begin() + (Order - 1) * FAT_LFN_UNITS_PER_ENTRY);
    Next = uint8_t(Order - 1);
  }

  // Empty unless the countdown reached 0 and the checksum matches this short entry, which discards
  // pieces left over from another one. The name ends at the first NUL, or fills all units when
  // there is none.
  std::u16string NameFor(const FAT_DIR_ENTRY &Entry) const {
    if (!Active || Next != 0 || Checksum != ShortNameChecksum(Entry.Name)) return {};
    return Units.substr(0, Units.find(u'\0'));
  }
};

bool FreeSlot(uint8_t First) { return First == FAT_ENTRY_DELETED || First == FAT_ENTRY_END; }

// Stops at the end marker, because slots behind it may hold stale bytes. Volume labels are
// collected as well, so a new short name avoids them too.
std::set<FAT_SHORT_NAME> ShortNamesIn(std::span<const uint8_t> Dir) {
  std::set<FAT_SHORT_NAME> Names;
  for (size_t Offset = 0; Offset + FAT_DIR_ENTRY_BYTES <= Dir.size(); Offset += FAT_DIR_ENTRY_BYTES) {
    auto Slot = Dir.subspan(Offset, FAT_DIR_ENTRY_BYTES);
    if (Slot[0] == FAT_ENTRY_END) break;
    if (Slot[0] != FAT_ENTRY_DELETED && !IsLfnEntry(Slot)) Names.insert(ParseDirEntry(Slot).Name);
  }
  return Names;
}

// The 8.3 name for a new entry: Name itself when it is one, else a basis with the lowest free ~N.
EFI_STATUS ChooseShortName(std::span<const uint8_t> Dir, std::u16string_view Name, FAT_SHORT_NAME &Short,
                           bool &NeedsLfn) {
  NeedsLfn = !ExactShortName(Name, Short);
  if (!NeedsLfn) return EFI_SUCCESS;
  std::set<FAT_SHORT_NAME> Taken = ShortNamesIn(Dir);
  bool NeedsTail = false;
  FAT_SHORT_NAME Basis = BasisName(Name, NeedsTail);
  if (!NeedsTail && !Taken.contains(Basis)) {
    Short = Basis;
    return EFI_SUCCESS;
  }
  for (uint32_t N = 1; N <= MAX_NUMERIC_TAIL; ++N) {
    FAT_SHORT_NAME Candidate = WithNumericTail(Basis, N);
    if (!Taken.contains(Candidate)) {
      Short = Candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_ACCESS_DENIED;
}

// Copies Like for its timestamps, then overrides the rest. Name must be at most 11 characters, as
// the copy has no bound of its own; the remainder stays padded with spaces.
FAT_DIR_ENTRY DotEntry(const char *Name, const FAT_DIR_ENTRY &Like, uint32_t Cluster) {
  FAT_DIR_ENTRY Dot = Like;
  Dot.Name.fill(' ');
  for (size_t Index = 0; Name[Index] != '\0'; ++Index)
    Dot.Name[Index] = uint8_t(Name[Index]);
  Dot.Attributes = FAT_ATTR_DIRECTORY;
  Dot.CaseFlags = 0;
  Dot.FirstCluster = Cluster;
  Dot.FileSize = 0;
  return Dot;
}

// FAT records a root parent as cluster 0, even on FAT32, where the root has a real cluster number.
uint32_t DotDotCluster(const FAT_NODE &Parent) { return Parent.Root ? 0 : Parent.Entry.FirstCluster; }

} // namespace

// Offset is the cursor: start at 0 and pass the updated value back in. On true it stands just past
// the returned short entry; at the end it becomes the directory size, so further calls return
// false. Lfn can live for one call because a name's pieces directly precede its short entry.
bool NextDirItem(std::span<const uint8_t> Dir, uint32_t &Offset, FAT_DIR_ITEM &Item) {
  LFN_STATE Lfn;
  while (uint64_t(Offset) + FAT_DIR_ENTRY_BYTES <= Dir.size()) {
    uint32_t Slot = Offset;
    auto Bytes = Dir.subspan(Slot, FAT_DIR_ENTRY_BYTES);
    if (Bytes[0] == FAT_ENTRY_END) {
      Offset = uint32_t(Dir.size());
      return false;
    }
    Offset += FAT_DIR_ENTRY_BYTES;
    if (Bytes[0] == FAT_ENTRY_DELETED) {
      Lfn.Active = false;
      continue;
    }
    if (IsLfnEntry(Bytes)) {
      Lfn.Take(ParseLfnEntry(Bytes), Slot);
      continue;
    }
    FAT_DIR_ENTRY Entry = ParseDirEntry(Bytes);
    if (Entry.Attributes & FAT_ATTR_VOLUME_ID) {
      Lfn.Active = false;
      continue;
    }
    Item.Entry = Entry;
    Item.EntryOffset = Slot;
    Item.LongName = Lfn.NameFor(Entry);
    // Without a valid long name the item covers its short entry alone, and orphaned pieces before
    // it stay outside its slot range.
    Item.FirstSlotOffset = Item.LongName.empty() ? Slot : Lfn.FirstSlot;
    Item.ShortName = ShortNameText(Entry);
    return true;
  }
  Offset = uint32_t(Dir.size());
  return false;
}

bool FindLabelSlot(std::span<const uint8_t> Dir, uint32_t &Offset) {
  for (size_t At = 0; At + FAT_DIR_ENTRY_BYTES <= Dir.size(); At += FAT_DIR_ENTRY_BYTES) {
    auto Slot = Dir.subspan(At, FAT_DIR_ENTRY_BYTES);
    if (Slot[0] == FAT_ENTRY_END) return false;
    bool Label = (Slot[11] & (FAT_ATTR_VOLUME_ID | FAT_ATTR_DIRECTORY)) == FAT_ATTR_VOLUME_ID;
    if (Slot[0] != FAT_ENTRY_DELETED && !IsLfnEntry(Slot) && Label) {
      Offset = uint32_t(At);
      return true;
    }
  }
  return false;
}

// Returns the first run of Count free slots, or the start of the free tail when that is shorter,
// in which case the caller must grow the directory. With 16 slots, just the last two free and
// Count 3, it returns 14 * 32 = 448.
uint32_t FindFreeSlots(std::span<const uint8_t> Dir, uint32_t Count) {
  uint32_t RunStart = 0;
  uint32_t RunLength = 0;
  for (size_t At = 0; At + FAT_DIR_ENTRY_BYTES <= Dir.size(); At += FAT_DIR_ENTRY_BYTES) {
    // Everything from the end marker on is free.
    if (Dir[At] == FAT_ENTRY_END) return RunLength == 0 ? uint32_t(At) : RunStart;
    if (!FreeSlot(Dir[At])) {
      RunLength = 0;
      continue;
    }
    if (RunLength++ == 0) RunStart = uint32_t(At);
    if (RunLength == Count) return RunStart;
  }
  return RunLength == 0 ? uint32_t(Dir.size()) : RunStart;
}

EFI_STATUS ReserveSlots(FatVolume &Volume, FAT_NODE &Dir, uint32_t Count, uint32_t &Offset) {
  EFI_STATUS Status = Volume.LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  uint32_t Start = FindFreeSlots(Dir.DirBytes, Count);
  uint64_t End = uint64_t(Start) + uint64_t(Count) * FAT_DIR_ENTRY_BYTES;
  uint64_t Had = Dir.DirBytes.size();
  if (End > Had) {
    // The fixed root of FAT12/16 sits between the FATs and the data and cannot grow; a FAT32 root
    // is an ordinary cluster chain.
    if (End > MAX_DIR_BYTES || (Dir.Root && Volume.Type() != FatType::Fat32)) return EFI_VOLUME_FULL;
    Status = Volume.ResizeChain(Dir, End);
    if (EFI_ERROR(Status)) return Status;
    // Growth comes in whole clusters, so the new size is read back and all the added space is
    // zeroed on disk: stale bytes there would read as entries, while zero is the end marker.
    // DirBytes is extended only once that has succeeded.
    uint64_t Now = Volume.AllocatedBytes(Dir);
    Status = Volume.ZeroNode(Dir, Had, Now - Had);
    if (EFI_ERROR(Status)) return Status;
    Dir.DirBytes.resize(size_t(Now), 0);
  }
  Offset = Start;
  return EFI_SUCCESS;
}

EFI_STATUS FindChild(FatVolume &Volume, const std::shared_ptr<FAT_NODE> &Dir, std::u16string_view Name,
                     std::shared_ptr<FAT_NODE> &Child) {
  std::u16string Wanted;
  if (EFI_ERROR(NormalizeLongName(Name, Wanted))) return EFI_NOT_FOUND;
  EFI_STATUS Status = Volume.LoadDirectory(*Dir);
  if (EFI_ERROR(Status)) return Status;
  uint32_t Offset = 0;
  FAT_DIR_ITEM Item;
  while (NextDirItem(Dir->DirBytes, Offset, Item)) {
    // Either name matches, so a file can be found by its long name or its 8.3 alias. Dot entries
    // are skipped because StepFatPath resolves them itself.
    if (Item.IsDot() || !(SameName(Item.LongName, Wanted) || SameName(Item.ShortName, Wanted))) continue;
    return Volume.NodeFor(Dir, Item.FirstSlotOffset, Item.EntryOffset, Item.Entry, Item.Name(), Child);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS AddEntry(FatVolume &Volume, FAT_NODE &Dir, std::u16string_view Name, FAT_DIR_ENTRY &Entry,
                    uint32_t &FirstSlotOffset, uint32_t &EntryOffset) {
  EFI_STATUS Status = Volume.LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  bool NeedsLfn = false;
  Status = ChooseShortName(Dir.DirBytes, Name, Entry.Name, NeedsLfn);
  if (EFI_ERROR(Status)) return Status;
  Entry.CaseFlags = 0;
  std::vector<FAT_RAW_ENTRY> Slots;
  // The short name has to be settled before this, since the pieces carry its checksum.
  if (NeedsLfn) Slots = BuildLfnEntries(Name, Entry.Name);
  Slots.push_back(StoreDirEntry(Entry));
  uint32_t Start = 0;
  Status = ReserveSlots(Volume, Dir, uint32_t(Slots.size()), Start);
  if (EFI_ERROR(Status)) return Status;
  Status = Volume.WriteDirectory(Dir, Start, Slots.data(), uint32_t(Slots.size() * FAT_DIR_ENTRY_BYTES));
  if (EFI_ERROR(Status)) return Status;
  FirstSlotOffset = Start;
  // For a name with two pieces at offset 320, three slots are used and the short entry lands at
  // 320 + 64 = 384.
  EntryOffset = Start + uint32_t(Slots.size() - 1) * FAT_DIR_ENTRY_BYTES;
  return EFI_SUCCESS;
}

// Marks the long-name pieces and the short entry deleted in one write. Only the first byte of a
// slot changes, and freeing the clusters is left to the caller.
EFI_STATUS RemoveEntry(FatVolume &Volume, FAT_NODE &Dir, uint32_t FirstSlotOffset, uint32_t EntryOffset) {
  EFI_STATUS Status = Volume.LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  if (FirstSlotOffset > EntryOffset || uint64_t(EntryOffset) + FAT_DIR_ENTRY_BYTES > Dir.DirBytes.size())
    return EFI_VOLUME_CORRUPTED;
  std::vector<uint8_t> Slots(Dir.DirBytes.begin() + FirstSlotOffset,
                             Dir.DirBytes.begin() + EntryOffset + FAT_DIR_ENTRY_BYTES);
  for (size_t At = 0; At < Slots.size(); At += FAT_DIR_ENTRY_BYTES)
    Slots[At] = FAT_ENTRY_DELETED;
  return Volume.WriteDirectory(Dir, FirstSlotOffset, Slots.data(), uint32_t(Slots.size()));
}

// A directory's cluster is allocated, zeroed and given its dot entries before AddEntry makes it
// visible in the parent, so that no entry points at an unprepared cluster.
EFI_STATUS CreateChild(FatVolume &Volume, const std::shared_ptr<FAT_NODE> &Dir, std::u16string_view Name,
                       uint8_t Attributes, std::shared_ptr<FAT_NODE> &Child) {
  std::u16string Normalized;
  EFI_STATUS Status = NormalizeLongName(Name, Normalized);
  if (EFI_ERROR(Status)) return Status;
  FAT_STAMP Stamp = ToFatStamp(Volume.Now());
  FAT_NODE Made;
  Made.Entry.Attributes = Attributes;
  Made.Entry.CreateDate = Made.Entry.WriteDate = Made.Entry.AccessDate = Stamp.Date;
  Made.Entry.CreateTime = Made.Entry.WriteTime = Stamp.Time;
  Made.Entry.CreateTenths = Stamp.Tenths;
  if (Made.IsDirectory()) {
    Status = Volume.ResizeChain(Made, Volume.Geometry().BytesPerCluster);
    if (!EFI_ERROR(Status)) Status = Volume.ZeroNode(Made, 0, Volume.Geometry().BytesPerCluster);
    FAT_RAW_ENTRY Dots[2] = {StoreDirEntry(DotEntry(".", Made.Entry, Made.Entry.FirstCluster)),
                             StoreDirEntry(DotEntry("..", Made.Entry, DotDotCluster(*Dir)))};
    if (!EFI_ERROR(Status)) Status = Volume.WriteNode(Made, 0, sizeof(Dots), Dots);
  }
  uint32_t FirstSlot = 0;
  uint32_t EntryOffset = 0;
  if (!EFI_ERROR(Status)) Status = AddEntry(Volume, *Dir, Normalized, Made.Entry, FirstSlot, EntryOffset);
  if (EFI_ERROR(Status)) {
    // Leave no cluster behind from a creation that did not happen.
    (void)Volume.ResizeChain(Made, 0);
    (void)Volume.CommitMetadata();
    return Status;
  }
  Status = Volume.CommitMetadata();
  if (EFI_ERROR(Status)) return Status;
  return Volume.NodeFor(Dir, FirstSlot, EntryOffset, Made.Entry, Normalized, Child);
}

// Empty is set only on success. Volume labels do not count as content, since NextDirItem skips
// them.
EFI_STATUS DirectoryIsEmpty(FatVolume &Volume, FAT_NODE &Dir, bool &Empty) {
  EFI_STATUS Status = Volume.LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  uint32_t Offset = 0;
  FAT_DIR_ITEM Item;
  while (NextDirItem(Dir.DirBytes, Offset, Item)) {
    if (!Item.IsDot()) {
      Empty = false;
      return EFI_SUCCESS;
    }
  }
  Empty = true;
  return EFI_SUCCESS;
}

// Needed when a directory moves to another parent. One without a ".." entry, such as the root, is
// left as it is and still reports success.
EFI_STATUS WriteDotDot(FatVolume &Volume, FAT_NODE &Dir, const FAT_NODE &NewParent) {
  EFI_STATUS Status = Volume.LoadDirectory(Dir);
  if (EFI_ERROR(Status)) return Status;
  uint32_t Offset = 0;
  FAT_DIR_ITEM Item;
  while (NextDirItem(Dir.DirBytes, Offset, Item)) {
    if (Item.ShortName != u"..") continue;
    Item.Entry.FirstCluster = DotDotCluster(NewParent);
    FAT_RAW_ENTRY Raw = StoreDirEntry(Item.Entry);
    return Volume.WriteDirectory(Dir, Item.EntryOffset, Raw.data(), FAT_DIR_ENTRY_BYTES);
  }
  return EFI_SUCCESS;
}

std::vector<std::u16string_view> SplitFatPath(std::u16string_view Path) {
  std::vector<std::u16string_view> Parts;
  while (!Path.empty()) {
    size_t Cut = Path.find(u'\\');
    std::u16string_view Part = Path.substr(0, Cut);
    if (!Part.empty()) Parts.push_back(Part);
    // npos has to be caught, as npos + 1 wraps to 0 and would repeat the same path forever.
    Path = Cut == std::u16string_view::npos ? std::u16string_view() : Path.substr(Cut + 1);
  }
  return Parts;
}

// At moves only on success, so a failed step leaves the caller's node as it was.
EFI_STATUS StepFatPath(FatVolume &Volume, std::shared_ptr<FAT_NODE> &At, std::u16string_view Part) {
  if (Part == u".") return EFI_SUCCESS;
  if (Part == u"..") {
    if (At->Root) return EFI_NOT_FOUND;
    At = At->Parent;
    return EFI_SUCCESS;
  }
  std::shared_ptr<FAT_NODE> Child;
  EFI_STATUS Status = FindChild(Volume, At, Part, Child);
  if (EFI_ERROR(Status)) return Status;
  At = std::move(Child);
  return EFI_SUCCESS;
}

// After a failure At rests on the last node reached, which may be a file. Parts must leave out a
// final file name, because a non-directory ends the walk with EFI_NOT_FOUND.
EFI_STATUS WalkFatDirs(FatVolume &Volume, std::shared_ptr<FAT_NODE> &At, std::span<const std::u16string_view> Parts) {
  for (std::u16string_view Part : Parts) {
    EFI_STATUS Status = StepFatPath(Volume, At, Part);
    if (EFI_ERROR(Status)) return Status;
    if (!At->IsDirectory()) return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

} // namespace qv::host
