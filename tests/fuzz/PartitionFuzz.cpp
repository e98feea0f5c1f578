// Fuzzes the partition-table readers: any bytes, seen as a disk of 512-byte blocks (GPT, MBR) and of
// 2048-byte blocks (El Torito), must give a status, only partitions inside the disk, and bounded reads.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/Crc32.h"
#include "storage/PartitionTable.h"

namespace {

using qv::host::BlockReaderDevice;
using qv::host::Partition;
using qv::host::PartitionKind;
using qv::host::PartitionScan;

// GPT: two headers and their arrays; MBR: at most 128 EBR links; El Torito: two sectors.
constexpr size_t MAX_READS = 200;

struct FUZZ_DISK {
  std::vector<uint8_t> Bytes;
  uint32_t BlockSize;
  size_t Reads = 0;

  BlockReaderDevice Device() {
    return {[this](uint64_t Lba, uint32_t Blocks, uint8_t *Out) {
              if (++Reads > MAX_READS) std::abort(); // unbounded walking
              const uint64_t Offset = Lba * BlockSize, Size = uint64_t(Blocks) * BlockSize;
              if (Lba >= Bytes.size() / BlockSize || Size > Bytes.size() - Offset) std::abort(); // unchecked range
              std::memcpy(Out, Bytes.data() + Offset, Size);
              return true;
            },
            BlockSize, Bytes.size() / BlockSize - 1};
  }
};

void CheckScan(const PartitionScan &Scan, const BlockReaderDevice &Disk) {
  if (Scan.Status != qv::host::ScanStatus::Found && !Scan.Partitions.empty()) std::abort();
  for (size_t Index = 0; Index < Scan.Partitions.size(); ++Index) {
    const Partition &Part = Scan.Partitions[Index];
    if (Part.StartLba > Part.EndLba || Part.EndLba > Disk.LastLba) std::abort();
    if (Part.Kind == PartitionKind::ElTorito) continue; // boot images may legitimately share sectors
    for (size_t Other = 0; Other < Index; ++Other) {
      const Partition &B = Scan.Partitions[Other];
      if (Part.StartLba <= B.EndLba && B.StartLba <= Part.EndLba) std::abort();
    }
  }
}

void Scan(std::vector<uint8_t> Bytes, uint32_t BlockSize) {
  Bytes.resize((Bytes.size() / BlockSize + 1) * BlockSize, 0);
  FUZZ_DISK Disk{std::move(Bytes), BlockSize};
  using READER = PartitionScan (*)(const BlockReaderDevice &);
  const READER Readers[] = {qv::host::ReadGpt, qv::host::ReadMbr, qv::host::ReadElTorito, qv::host::ReadPartitions};
  for (READER Reader : Readers) {
    Disk.Reads = 0;
    const BlockReaderDevice Device = Disk.Device();
    CheckScan(Reader(Device), Device);
  }
}

void PutLe32(uint8_t *At, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index)
    At[Index] = uint8_t(Value >> (8 * Index));
}

uint32_t GetLe32(const uint8_t *At) { return At[0] | At[1] << 8 | At[2] << 16 | uint32_t(At[3]) << 24; }

// Makes the primary GPT header's CRCs match whatever it says, so mutations reach the entry checks.
std::vector<uint8_t> WithGptCrcsFixed(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Bytes(Data, Data + Size);
  if (Bytes.size() < 1024) return Bytes;
  uint8_t *Header = Bytes.data() + 512;
  const uint64_t ArrayAt = uint64_t(GetLe32(Header + 72)) * 512;
  const uint64_t ArrayBytes = uint64_t(GetLe32(Header + 80)) * GetLe32(Header + 84);
  if (ArrayAt <= Bytes.size() && ArrayBytes <= Bytes.size() - ArrayAt) {
    PutLe32(Header + 88, CalculateCrc32(Bytes.data() + ArrayAt, ArrayBytes));
  }
  const uint32_t HeaderSize = GetLe32(Header + 12);
  if (HeaderSize < 92 || HeaderSize > 512) return Bytes;
  PutLe32(Header + 16, 0);
  PutLe32(Header + 16, CalculateCrc32(Header, HeaderSize));
  return Bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  Scan(std::vector<uint8_t>(Data, Data + Size), 512);
  Scan(WithGptCrcsFixed(Data, Size), 512);
  Scan(std::vector<uint8_t>(Data, Data + Size), 2048);
  return 0;
}
