// The GUID partition table as UEFI 2.10 defines it: a protective MBR, the primary header at LBA 1, the
// backup at the last LBA, each with a CRC32 of itself and of its partition entry array.
#include <cstring>

#include "kit/Crc32.h"
#include "storage/PartitionBytes.h"
#include "storage/PartitionTable.h"

namespace qv::host {

namespace {

// Turns a disk's GUID partition table into a PartitionScan. ReadGpt first requires a protective
// MBR, then runs LoadTable on LBA 1 and on the last LBA. Each load parses the header, checks where
// it places things and reads the entry array, stopping at the first step that returns a reason; an
// empty string means success. That order matters, because each step relies on bounds set by the
// one before. CollectEntries then filters one table, the primary if valid and otherwise the
// backup, into the scan.
constexpr uint8_t GPT_SIGNATURE[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr uint32_t GPT_HEADER_MIN_SIZE = 92;
constexpr uint32_t GPT_MAJOR_REVISION = 1;
constexpr uint32_t GPT_ENTRY_MIN_SIZE = 128;
constexpr uint32_t GPT_NAME_CHARS = 36;
// Far beyond any real table (128 entries of 128 bytes is the norm); stops a corrupt count from making
// us read and walk a huge array.
constexpr uint64_t GPT_ENTRY_ARRAY_MAX_BYTES = 1u << 20;

constexpr EFI_GUID mEfiSystemPartitionGuid = {
    0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

// Filled by ParseHeader only after the header's CRC matches. The LBAs and sizes are still
// unchecked against the disk until CheckPlacement passes.
struct GPT_HEADER {
  uint64_t MyLba = 0;
  uint64_t AlternateLba = 0;
  uint64_t FirstUsableLba = 0;
  uint64_t LastUsableLba = 0;
  uint64_t EntryLba = 0;
  uint32_t EntryCount = 0;
  uint32_t EntrySize = 0;
  uint32_t EntryArrayCrc = 0;
};

struct GPT_TABLE {
  GPT_HEADER Header;
  std::vector<uint8_t> Entries; // exactly EntryCount * EntrySize bytes
};

bool AllZero(const uint8_t *Bytes, size_t Size) {
  for (size_t Index = 0; Index < Size; ++Index) {
    if (Bytes[Index] != 0) return false;
  }
  return true;
}

// One protective record among the slots is enough, so an MBR that also lists ordinary partitions
// still leads to the GPT.
bool HasProtectiveMbr(const uint8_t *Sector) {
  if (!HasMbrSignature(Sector)) return false;
  for (uint32_t Index = 0; Index < MBR_RECORD_COUNT; ++Index) {
    if (LoadMbrRecord(Sector, Index).OsType == MBR_TYPE_PROTECTIVE) return true;
  }
  return false;
}

// Signature, revision, size and CRC: whether the block holds a GPT header at all.
std::string ParseHeader(const std::vector<uint8_t> &Block, GPT_HEADER &Header) {
  if (std::memcmp(Block.data(), GPT_SIGNATURE, sizeof(GPT_SIGNATURE)) != 0) return "no \"EFI PART\" signature";
  // The major revision is the upper 16 bits: 0x00010000 gives 1. The minor half is ignored.
  if (LoadLe32(Block.data() + 8) >> 16 != GPT_MAJOR_REVISION) return "unsupported revision";
  const uint32_t HeaderSize = LoadLe32(Block.data() + 12);
  // The lower bound puts every field read below under the CRC, as the last one ends at byte 92.
  // The upper bound keeps the copy inside the one block that was read.
  if (HeaderSize < GPT_HEADER_MIN_SIZE || HeaderSize > Block.size()) return "header size out of range";
  // The checksum is defined with its own field set to zero, so that field is cleared in a copy
  // while Block keeps the stored value for the comparison.
  std::vector<uint8_t> Copy(Block.begin(), Block.begin() + HeaderSize);
  std::memset(Copy.data() + 16, 0, 4);
  if (CalculateCrc32(Copy.data(), HeaderSize) != LoadLe32(Block.data() + 16)) return "header CRC32 mismatch";
  Header.MyLba = LoadLe64(Block.data() + 24);
  Header.AlternateLba = LoadLe64(Block.data() + 32);
  Header.FirstUsableLba = LoadLe64(Block.data() + 40);
  Header.LastUsableLba = LoadLe64(Block.data() + 48);
  Header.EntryLba = LoadLe64(Block.data() + 72);
  Header.EntryCount = LoadLe32(Block.data() + 80);
  Header.EntrySize = LoadLe32(Block.data() + 84);
  Header.EntryArrayCrc = LoadLe32(Block.data() + 88);
  return {};
}

// Widened before multiplying, since the product of two 32-bit values can exceed 32 bits.
uint64_t EntryArrayBytes(const GPT_HEADER &Header) { return uint64_t(Header.EntryCount) * Header.EntrySize; }

// Rounds up to whole blocks: 128 entries of 128 bytes are 16384 bytes, so 32 blocks of 512 or 4 of
// 4096. An empty array gives 0.
uint64_t EntryArrayBlocks(const GPT_HEADER &Header, uint32_t BlockSize) {
  return (EntryArrayBytes(Header) + BlockSize - 1) / BlockSize;
}

// Where the header says things are: itself, the usable range, and an entry array that fits on the disk
// without touching the usable range, LBA 0 or either header.
std::string CheckPlacement(const GPT_HEADER &Header, uint64_t ReadAt, const BlockReaderDevice &Disk) {
  if (Header.MyLba != ReadAt) return "MyLBA does not match where the header was read";
  if (Header.FirstUsableLba < 2 || Header.FirstUsableLba > Header.LastUsableLba ||
      Header.LastUsableLba >= Disk.LastLba) {
    return "usable LBA range inconsistent with the disk";
  }
  if (Header.EntrySize < GPT_ENTRY_MIN_SIZE || Header.EntrySize % 8 != 0) return "partition entry size invalid";
  // Must come before ReadEntryArray, which narrows the block count to 32 bits and holds the whole
  // array in memory.
  if (EntryArrayBytes(Header) > GPT_ENTRY_ARRAY_MAX_BYTES) return "partition entry array too large";
  const uint64_t Blocks = EntryArrayBlocks(Header, Disk.BlockSize);
  // With no entries there is nothing to place, and Blocks - 1 below would wrap around.
  if (Blocks == 0) return {};
  // Subtracting instead of adding avoids overflow from a huge EntryLba, and the middle test keeps
  // the subtraction from wrapping. With LastLba 99, a 32-block array may start at LBA 68 but not
  // at 69.
  if (Header.EntryLba < 2 || Header.EntryLba > Disk.LastLba || Blocks - 1 > Disk.LastLba - Header.EntryLba) {
    return "partition entry array outside the disk";
  }
  const uint64_t ArrayEnd = Header.EntryLba + Blocks - 1;
  const bool BeforeUsable = ArrayEnd < Header.FirstUsableLba;
  const bool AfterUsable = Header.EntryLba > Header.LastUsableLba;
  if (!BeforeUsable && !AfterUsable) return "partition entry array overlaps the usable range";
  // Only the backup can fail here: the primary is read at LBA 1 and EntryLba is at least 2. A
  // primary array that reaches the last LBA is caught by the next test.
  if (ReadAt >= Header.EntryLba && ReadAt <= ArrayEnd) return "partition entry array overlaps its header";
  if (ArrayEnd >= Disk.LastLba) return "partition entry array overlaps the backup header";
  return {};
}

// Needs a header that passed CheckPlacement. ReadFailed is set only when the device read itself
// fails and is never cleared here, so one flag can serve both tables.
std::string ReadEntryArray(const BlockReaderDevice &Disk, GPT_TABLE &Table, bool &ReadFailed) {
  const GPT_HEADER &Header = Table.Header;
  const uint64_t Bytes = EntryArrayBytes(Header);
  std::vector<uint8_t> Array;
  if (Bytes != 0) {
    const BlockRead Result =
        ReadDiskBlocks(Disk, Header.EntryLba, uint32_t(EntryArrayBlocks(Header, Disk.BlockSize)), Array);
    if (Result == BlockRead::Failed) ReadFailed = true;
    if (Result != BlockRead::Ok) return "partition entry array unreadable";
    // Drops the tail of the last block, which the CRC does not cover: 5 entries of 128 bytes
    // arrive as 1024 bytes in 512-byte blocks and are cut to 640.
    Array.resize(size_t(Bytes));
  }
  if (CalculateCrc32(Array.data(), Array.size()) != Header.EntryArrayCrc) return "partition entry array CRC32 mismatch";
  Table.Entries = std::move(Array);
  return {};
}

// Runs every check on the header at Lba; an empty result means Table is usable.
std::string LoadTable(const BlockReaderDevice &Disk, uint64_t Lba, GPT_TABLE &Table, bool &ReadFailed) {
  std::vector<uint8_t> Block;
  const BlockRead Result = ReadDiskBlocks(Disk, Lba, 1, Block);
  if (Result == BlockRead::Failed) ReadFailed = true;
  if (Result != BlockRead::Ok) return "header unreadable";
  std::string Why = ParseHeader(Block, Table.Header);
  if (Why.empty()) Why = CheckPlacement(Table.Header, Lba, Disk);
  if (Why.empty()) Why = ReadEntryArray(Disk, Table, ReadFailed);
  return Why;
}

Partition EntryToPartition(const uint8_t *Entry, uint32_t Number) {
  Partition Part;
  Part.Kind = PartitionKind::Gpt;
  Part.Number = Number;
  Part.TypeGuid = GuidFromBytes(Entry);
  Part.UniqueGuid = GuidFromBytes(Entry + 16);
  Part.StartLba = LoadLe64(Entry + 32);
  Part.EndLba = LoadLe64(Entry + 40);
  Part.Attributes = LoadLe64(Entry + 48);
  for (uint32_t Index = 0; Index < GPT_NAME_CHARS; ++Index) {
    const char16_t Char = char16_t(LoadLe16(Entry + 56 + 2 * Index));
    if (Char == 0) break;
    Part.Name.push_back(Char);
  }
  Part.EfiSystemPartition = Part.TypeGuid == mEfiSystemPartitionGuid;
  // Larger entries are cut to their first 128 bytes.
  Part.RawEntry.assign(Entry, Entry + GPT_ENTRY_MIN_SIZE);
  return Part;
}

std::string EntryProblem(const Partition &Part, const GPT_HEADER &Header, const std::vector<Partition> &Accepted) {
  if (Part.StartLba > Part.EndLba) return "starting LBA after ending LBA";
  if (Part.StartLba < Header.FirstUsableLba || Part.EndLba > Header.LastUsableLba) return "outside the usable range";
  for (const Partition &Other : Accepted) {
    // Both ends are inclusive, so 100-199 and 199-300 overlap on one block.
    if (Part.StartLba <= Other.EndLba && Other.StartLba <= Part.EndLba) {
      return "overlaps entry " + std::to_string(Other.Number);
    }
  }
  return {};
}

// Partitions are numbered by slot, so unused or skipped entries leave gaps. When two entries
// overlap, the earlier accepted slot wins.
void CollectEntries(const GPT_TABLE &Table, PartitionScan &Scan) {
  const GPT_HEADER &Header = Table.Header;
  for (uint32_t Index = 0; Index < Header.EntryCount; ++Index) {
    const uint8_t *Entry = Table.Entries.data() + size_t(Index) * Header.EntrySize;
    if (AllZero(Entry, 16)) continue; // the unused-entry type GUID
    Partition Part = EntryToPartition(Entry, Index + 1);
    const std::string Why = EntryProblem(Part, Header, Scan.Partitions);
    if (!Why.empty()) {
      Scan.Notes.push_back("GPT entry " + std::to_string(Index + 1) + " skipped: " + Why);
      continue;
    }
    Scan.Partitions.push_back(std::move(Part));
  }
}

} // namespace

PartitionScan ReadGpt(const BlockReaderDevice &Disk) {
  PartitionScan Scan;
  std::vector<uint8_t> Mbr;
  const BlockRead MbrRead = ReadDiskBlocks(Disk, 0, 1, Mbr);
  if (MbrRead == BlockRead::Failed) {
    Scan.Status = ScanStatus::ReadError;
    Scan.Notes.push_back("LBA 0 unreadable");
    return Scan;
  }
  // A missing protective MBR is not an error: the scan goes back with its default status and no
  // notes.
  if (MbrRead != BlockRead::Ok || !HasProtectiveMbr(Mbr.data())) return Scan;
  // LBA 0, both headers and one usable block at the least.
  if (Disk.LastLba < 4) {
    Scan.Status = ScanStatus::BadDevice;
    Scan.Notes.push_back("disk too small for a GPT");
    return Scan;
  }

  bool ReadFailed = false;
  GPT_TABLE Primary, Backup;
  const std::string PrimaryWhy = LoadTable(Disk, 1, Primary, ReadFailed);
  // Loaded even when the primary is valid, so the flags and notes cover both copies. It is looked
  // for at the disk's real last LBA, not at the primary's AlternateLba.
  const std::string BackupWhy = LoadTable(Disk, Disk.LastLba, Backup, ReadFailed);
  Scan.PrimaryGptValid = PrimaryWhy.empty();
  Scan.BackupGptValid = BackupWhy.empty();
  if (!Scan.PrimaryGptValid) Scan.Notes.push_back("primary GPT header invalid: " + PrimaryWhy);
  if (!Scan.BackupGptValid) Scan.Notes.push_back("backup GPT header invalid: " + BackupWhy);
  // Only noted; the primary is still used.
  if (Scan.PrimaryGptValid && Primary.Header.AlternateLba != Disk.LastLba) {
    Scan.Notes.push_back("primary GPT header's AlternateLBA is not the last LBA");
  }
  if (!Scan.PrimaryGptValid && !Scan.BackupGptValid) {
    // A device failure in either load outranks corruption in the other.
    Scan.Status = ReadFailed ? ScanStatus::ReadError : ScanStatus::BadTable;
    return Scan;
  }
  if (!Scan.PrimaryGptValid) Scan.Notes.push_back("using the backup GPT");
  CollectEntries(Scan.PrimaryGptValid ? Primary : Backup, Scan);
  Scan.Status = ScanStatus::Found;
  return Scan;
}

} // namespace qv::host
