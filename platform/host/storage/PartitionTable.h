// Readers of the partition tables on the simulated machine's disks: GPT (UEFI 2.10), legacy MBR with its
// EBR chain, and the El Torito boot catalog of optical media. Each reader is pure: it sees the disk only
// through a block-read callback and returns what a UEFI partition driver needs to create child handles,
// their HD()/CDROM() device-path nodes and their EFI_PARTITION_INFO_PROTOCOL data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace qv::host {

// Reads Blocks whole blocks starting at Lba into Out (Blocks * BlockSize bytes); false on an I/O error.
using BlockReader = std::function<bool(uint64_t Lba, uint32_t Blocks, uint8_t *Out)>;

struct BlockReaderDevice {
  BlockReader Read;
  uint32_t BlockSize = 512; // a power of two, 512 or more
  uint64_t LastLba = 0;     // the disk holds LastLba + 1 blocks
};

enum class PartitionKind { Gpt, Mbr, ElTorito };

struct Partition {
  PartitionKind Kind = PartitionKind::Gpt;
  // GPT: the 1-based index of the entry in the array. MBR: 1-4 the slot of a primary entry, 5 and up
  // the logical partitions in EBR-chain order (the numbering Linux and sfdisk use). El Torito: the boot
  // entry number of the CDROM() node, 0 for the initial/default entry and 1, 2, ... for section entries
  // in catalog order, bootable or not.
  uint32_t Number = 0;
  uint64_t StartLba = 0;           // in blocks of the disk, inclusive
  uint64_t EndLba = 0;             // inclusive
  bool EfiSystemPartition = false; // GPT type C12A7328-..., MBR type 0xEF or El Torito platform 0xEF

  // GPT
  EFI_GUID TypeGuid{};
  EFI_GUID UniqueGuid{};
  uint64_t Attributes = 0;
  std::u16string Name;
  // MBR
  uint8_t OsType = 0;
  uint8_t BootIndicator = 0;
  uint32_t MbrSignature = 0; // the disk signature at offset 440 of the MBR
  // El Torito
  uint32_t Rba = 0;         // load RBA, in 2048-byte sectors
  uint16_t SectorCount = 0; // as the catalog says, in 512-byte virtual sectors
  uint8_t PlatformId = 0;
  uint8_t MediaType = 0; // emulation: 0 none, 1-3 floppies, 4 hard disk

  // The record EFI_PARTITION_INFO_PROTOCOL.Info carries: the GPT entry (first 128 bytes) or the 16-byte
  // MBR record as found on disk (a logical partition's start made absolute). Empty for El Torito.
  std::vector<uint8_t> RawEntry;

  uint64_t Blocks() const { return EndLba - StartLba + 1; }
};

enum class ScanStatus {
  Found,     // a table was read; Partitions may still be empty and Notes may list skipped entries
  NoTable,   // no table of this kind on the disk
  BadTable,  // a table of this kind is there but unusable (e.g. both GPT headers invalid)
  BadDevice, // the block size or disk size cannot hold this kind of table
  ReadError, // the callback failed
};

struct PartitionScan {
  ScanStatus Status = ScanStatus::NoTable;
  std::vector<Partition> Partitions;
  // Human-readable reasons: a header found invalid, the backup used, each entry skipped and why.
  std::vector<std::string> Notes;
  // GPT only: which headers passed every check.
  bool PrimaryGptValid = false;
  bool BackupGptValid = false;
};

// Each returns Found with the partitions, or another status with Notes saying why.
PartitionScan ReadGpt(const BlockReaderDevice &Disk);
PartitionScan ReadMbr(const BlockReaderDevice &Disk);
PartitionScan ReadElTorito(const BlockReaderDevice &Disk);

// The order a UEFI partition driver tries: GPT (which owns any disk with a protective MBR, even when both
// its headers are bad), then El Torito, then MBR. Returns the first result that is not NoTable, or the
// MBR reader's NoTable.
PartitionScan ReadPartitions(const BlockReaderDevice &Disk);

const char *ScanStatusText(ScanStatus Status);

// Shared by the readers: whole blocks, range-checked against the disk, into Out.
enum class BlockRead { Ok, OutOfRange, Failed };
BlockRead ReadDiskBlocks(const BlockReaderDevice &Disk, uint64_t Lba, uint32_t Blocks, std::vector<uint8_t> &Out);
bool ValidBlockSize(uint32_t BlockSize);
EFI_GUID GuidFromBytes(const uint8_t *Bytes);

} // namespace qv::host
