// What the three readers share: the order they are tried in, range-checked block reads, status texts.
#include "storage/PartitionTable.h"

#include "runtime/LittleEndian.h"

namespace qv::host {

namespace {

// A partition table never needs more than this in one read; it also bounds what a corrupt length
// field can make us allocate.
constexpr uint64_t MAX_READ_BYTES = 8u << 20;

struct STATUS_TEXT {
  ScanStatus Status;
  const char *Text;
};

constexpr STATUS_TEXT mStatusTexts[] = {
    {ScanStatus::Found, "found"},
    {ScanStatus::NoTable, "no table"},
    {ScanStatus::BadTable, "table present but unusable"},
    {ScanStatus::BadDevice, "block size or disk size unsuitable"},
    {ScanStatus::ReadError, "read error"},
};

} // namespace

bool ValidBlockSize(uint32_t BlockSize) {
  return BlockSize >= 512 && BlockSize <= 65536 && (BlockSize & (BlockSize - 1)) == 0;
}

BlockRead ReadDiskBlocks(const BlockReaderDevice &Disk, uint64_t Lba, uint32_t Blocks, std::vector<uint8_t> &Out) {
  if (Blocks == 0 || !ValidBlockSize(Disk.BlockSize)) return BlockRead::OutOfRange;
  if (Lba > Disk.LastLba || Blocks - 1 > Disk.LastLba - Lba) return BlockRead::OutOfRange;
  if (uint64_t(Blocks) * Disk.BlockSize > MAX_READ_BYTES) return BlockRead::OutOfRange;
  Out.assign(size_t(Blocks) * Disk.BlockSize, 0);
  if (!Disk.Read || !Disk.Read(Lba, Blocks, Out.data())) return BlockRead::Failed;
  return BlockRead::Ok;
}

EFI_GUID GuidFromBytes(const uint8_t *Bytes) {
  EFI_GUID Guid{};
  Guid.Data1 = LoadLe32(Bytes);
  Guid.Data2 = LoadLe16(Bytes + 4);
  Guid.Data3 = LoadLe16(Bytes + 6);
  for (int Index = 0; Index < 8; ++Index)
    Guid.Data4[Index] = Bytes[8 + Index];
  return Guid;
}

PartitionScan ReadPartitions(const BlockReaderDevice &Disk) {
  using READER = PartitionScan (*)(const BlockReaderDevice &);
  static constexpr READER Readers[] = {ReadGpt, ReadElTorito, ReadMbr};
  PartitionScan Scan;
  for (READER Reader : Readers) {
    Scan = Reader(Disk);
    if (Scan.Status != ScanStatus::NoTable) return Scan;
  }
  return Scan;
}

const char *ScanStatusText(ScanStatus Status) {
  for (const STATUS_TEXT &Entry : mStatusTexts) {
    if (Entry.Status == Status) return Entry.Text;
  }
  return "unknown";
}

} // namespace qv::host
