// The legacy MBR: four primary records at offset 446 and, inside an extended partition, a chain of EBRs
// each holding one logical partition (relative to that EBR) and a link to the next EBR (relative to the
// start of the extended partition).
#include <set>

#include "storage/PartitionBytes.h"
#include "storage/PartitionTable.h"

namespace qv::host {

namespace {

constexpr uint8_t mExtendedTypes[] = {0x05, 0x0F, 0x85};
constexpr uint8_t MBR_TYPE_EFI_SYSTEM = 0xEF;
// No partitioning tool makes more logical partitions than this; a longer chain is corrupt or hostile.
constexpr uint32_t MAX_EBR_LINKS = 128;

struct EXTENT {
  uint64_t Start;
  uint64_t End;
};

struct MBR_WALK {
  const BlockReaderDevice &Disk;
  uint32_t DiskSignature;
  std::vector<EXTENT> Taken; // primaries, logicals and extended containers accepted so far
  PartitionScan &Scan;
};

bool IsExtended(uint8_t OsType) {
  for (uint8_t Type : mExtendedTypes) {
    if (Type == OsType) return true;
  }
  return false;
}

bool IsUsed(const MBR_RECORD &Record) { return Record.OsType != 0 && Record.SizeInLba != 0; }

// A FAT or other boot sector also ends in 0x55AA; only boot indicators of 0x00/0x80 and at least one used
// record make it a partition table.
bool LooksLikeMbr(const uint8_t *Sector) {
  bool AnyUsed = false;
  for (uint32_t Index = 0; Index < MBR_RECORD_COUNT; ++Index) {
    const MBR_RECORD Record = LoadMbrRecord(Sector, Index);
    if (Record.BootIndicator != 0x00 && Record.BootIndicator != 0x80) return false;
    AnyUsed = AnyUsed || IsUsed(Record);
  }
  return AnyUsed;
}

std::string ExtentProblem(const EXTENT &Extent, const EXTENT &Within, const std::vector<EXTENT> &Taken) {
  if (Extent.Start < Within.Start || Extent.End > Within.End) return "lies outside the disk or its extended partition";
  for (const EXTENT &Other : Taken) {
    if (Extent.Start <= Other.End && Other.Start <= Extent.End) return "overlaps another partition";
  }
  return {};
}

Partition RecordToPartition(const MBR_RECORD &Record, uint64_t Start, uint32_t Number, uint32_t DiskSignature) {
  Partition Part;
  Part.Kind = PartitionKind::Mbr;
  Part.Number = Number;
  Part.StartLba = Start;
  Part.EndLba = Start + Record.SizeInLba - 1;
  Part.OsType = Record.OsType;
  Part.BootIndicator = Record.BootIndicator;
  Part.MbrSignature = DiskSignature;
  Part.EfiSystemPartition = Record.OsType == MBR_TYPE_EFI_SYSTEM;
  // The CHS fields are kept zero: no consumer of the partition info reads them.
  Part.RawEntry.assign(MBR_RECORD_SIZE, 0);
  Part.RawEntry[0] = Record.BootIndicator;
  Part.RawEntry[4] = Record.OsType;
  StoreLe32(Part.RawEntry.data() + 8, uint32_t(Start));
  StoreLe32(Part.RawEntry.data() + 12, Record.SizeInLba);
  return Part;
}

// Adds the partition, or a note when it leaves Within or overlaps one already taken.
bool Accept(MBR_WALK &Walk, const MBR_RECORD &Record, uint64_t Start, uint32_t Number, const EXTENT &Within,
            const char *What) {
  const EXTENT Extent = {Start, Start + Record.SizeInLba - 1};
  const std::string Why = ExtentProblem(Extent, Within, Walk.Taken);
  if (!Why.empty()) {
    Walk.Scan.Notes.push_back(std::string("MBR ") + What + " " + std::to_string(Number) + " skipped: " + Why);
    return false;
  }
  Walk.Taken.push_back(Extent);
  if (!IsExtended(Record.OsType)) {
    Walk.Scan.Partitions.push_back(RecordToPartition(Record, Start, Number, Walk.DiskSignature));
  }
  return true;
}

// Follows one extended partition's EBR chain; logical partitions are numbered from NextNumber on.
void WalkEbrChain(MBR_WALK &Walk, const EXTENT &Container, uint32_t &NextNumber) {
  std::set<uint64_t> Visited;
  uint64_t EbrLba = Container.Start;
  for (uint32_t Link = 0;; ++Link) {
    if (Link == MAX_EBR_LINKS) {
      Walk.Scan.Notes.push_back("EBR chain longer than " + std::to_string(MAX_EBR_LINKS) + " links; rest ignored");
      return;
    }
    if (!Visited.insert(EbrLba).second) {
      Walk.Scan.Notes.push_back("EBR chain loops back to LBA " + std::to_string(EbrLba));
      return;
    }
    std::vector<uint8_t> Ebr;
    const BlockRead Result = ReadDiskBlocks(Walk.Disk, EbrLba, 1, Ebr);
    if (Result != BlockRead::Ok || !HasMbrSignature(Ebr.data())) {
      Walk.Scan.Notes.push_back("EBR at LBA " + std::to_string(EbrLba) + " unreadable or unsigned");
      return;
    }
    const MBR_RECORD Logical = LoadMbrRecord(Ebr.data(), 0);
    if (IsUsed(Logical)) {
      // The EBR's own block is not part of the logical partition.
      const EXTENT Within = {EbrLba + 1, Container.End};
      (void)Accept(Walk, Logical, EbrLba + Logical.StartingLba, NextNumber++, Within, "logical partition");
    }
    const MBR_RECORD Next = LoadMbrRecord(Ebr.data(), 1);
    if (!IsUsed(Next)) return;
    EbrLba = Container.Start + Next.StartingLba;
    if (!IsExtended(Next.OsType) || EbrLba > Container.End) {
      Walk.Scan.Notes.push_back("EBR link outside the extended partition; chain ends");
      return;
    }
  }
}

} // namespace

PartitionScan ReadMbr(const BlockReaderDevice &Disk) {
  PartitionScan Scan;
  if (!ValidBlockSize(Disk.BlockSize)) {
    Scan.Status = ScanStatus::BadDevice;
    Scan.Notes.push_back("block size unsuitable for an MBR");
    return Scan;
  }
  std::vector<uint8_t> Sector;
  if (ReadDiskBlocks(Disk, 0, 1, Sector) != BlockRead::Ok) {
    Scan.Status = ScanStatus::ReadError;
    Scan.Notes.push_back("LBA 0 unreadable");
    return Scan;
  }
  if (!HasMbrSignature(Sector.data()) || !LooksLikeMbr(Sector.data())) return Scan;
  for (uint32_t Index = 0; Index < MBR_RECORD_COUNT; ++Index) {
    if (LoadMbrRecord(Sector.data(), Index).OsType == MBR_TYPE_PROTECTIVE) {
      Scan.Notes.push_back("protective MBR: the disk is GPT-partitioned");
      return Scan;
    }
  }

  MBR_WALK Walk = {Disk, LoadLe32(Sector.data() + MBR_DISK_SIGNATURE_OFFSET), {}, Scan};
  // LBA 0 belongs to the MBR itself.
  const EXTENT WholeDisk = {1, Disk.LastLba};
  std::vector<EXTENT> Containers;
  for (uint32_t Index = 0; Index < MBR_RECORD_COUNT; ++Index) {
    const MBR_RECORD Record = LoadMbrRecord(Sector.data(), Index);
    if (!IsUsed(Record)) continue;
    if (!Accept(Walk, Record, Record.StartingLba, Index + 1, WholeDisk, "partition")) continue;
    if (IsExtended(Record.OsType)) Containers.push_back(Walk.Taken.back());
  }
  // Logical partitions lie inside their container, which is already taken: check them against the rest.
  uint32_t NextNumber = MBR_RECORD_COUNT + 1;
  for (const EXTENT &Container : Containers) {
    std::erase_if(Walk.Taken, [&](const EXTENT &E) { return E.Start == Container.Start && E.End == Container.End; });
    WalkEbrChain(Walk, Container, NextNumber);
  }
  Scan.Status = ScanStatus::Found;
  return Scan;
}

} // namespace qv::host
