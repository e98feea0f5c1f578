// The pure pieces of the recovery partition search: the MBR/NTFS probe that finds a volume labelled
// "QV_RECOVERY", the TCG Level 0 answers that tell a locked self-encrypting drive, and the choice
// of the legacy boot table entry that boots a disk. Each works over bytes handed in; nothing here
// calls a service but the pool.
#pragma once

#include "uefi/LegacyBios.h"
#include "uefi/Uefi.h"

// ---- MBR and NTFS

constexpr UINTN QV_MBR_PARTITION_COUNT = 4;
constexpr UINT32 QV_NO_RECOVERY_LBA = 0xFFFFFFFF;
// The largest volume record the probe reads.
constexpr UINT32 QV_NTFS_RECORD_MAX = 0x400000;
// Bytes of the label pattern: "QV_RECOVERY" in UTF-16LE and one 16-bit zero.
constexpr UINTN QV_RECOVERY_LABEL_SIZE = 24;

// The starting LBA of MBR entry Index of Sector (Size bytes, at least 512) when the entry may hold
// the recovery volume: type 0x07 or 0x83, start neither 0 nor past LastBlock.
BOOLEAN GetMbrRecoveryCandidate(const UINT8 *Sector, UINTN Size, UINTN Index, EFI_LBA LastBlock, UINT32 *StartLba);

// Where the volume record (record 3 of the MFT) of an NTFS volume lies on the disk, in whole blocks.
struct QV_NTFS_RECORD_READ {
  EFI_LBA Lba;        // first block to read
  UINTN Size;         // bytes to read, a whole number of blocks
  UINTN RecordOffset; // where the record starts in what was read
  UINTN RecordSize;   // bytes of the record
};

// Locates the volume record from BootSector (the partition's first block, Size bytes) of a
// partition starting at StartLba on a disk of BlockSize-byte blocks up to LastBlock. The record
// size follows the NTFS rule (byte 0x40 signed: -n is 2^n bytes, +n is n clusters). FALSE when a
// field is out of range (bytes per sector not a power of two in 256-4096, no sectors per cluster,
// a record size of 0 or above 4 MiB), the arithmetic overflows, or the read ends past LastBlock.
BOOLEAN LocateNtfsVolumeRecord(const UINT8 *BootSector, UINTN Size, EFI_LBA StartLba, UINT32 BlockSize,
                               EFI_LBA LastBlock, QV_NTFS_RECORD_READ *Read);

// TRUE when the label pattern starts at some byte offset of Bytes.
BOOLEAN ContainsRecoveryLabel(const UINT8 *Bytes, UINTN Size);

// Reads blocks of one disk for the probe; EFI_SUCCESS when Size bytes from Lba are in Buffer.
struct QV_DISK_READER {
  VOID *Context;
  UINT32 BlockSize;
  EFI_LBA LastBlock;
  EFI_STATUS (*Read)(VOID *Context, EFI_LBA Lba, UINTN Size, VOID *Buffer);
};

// Walks the four MBR entries of the disk for an NTFS volume carrying the recovery label; every read
// is whole blocks inside the disk.
//   EFI_SUCCESS            *StartLba is the starting LBA of the first such partition.
//   EFI_NOT_FOUND          none (an unreadable or out-of-range entry is skipped).
//   EFI_INVALID_PARAMETER  Disk or StartLba null, or a block size below 512.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted for block 0.
//   other                  the read of block 0 failed.
[[nodiscard]] EFI_STATUS FindRecoveryVolume(const QV_DISK_READER *Disk, UINT32 *StartLba);

// ---- TCG Storage Level 0 Discovery

// TRUE when Reply (Received bytes of the supported security protocol list) lists Protocol; FALSE
// also when the reply is shorter than its header or its list runs past the received bytes.
BOOLEAN ListsSecurityProtocol(const UINT8 *Reply, UINTN Received, UINT8 Protocol);

struct QV_TCG_LEVEL0_FEATURES {
  BOOLEAN SecuritySubsystem; // Opal 1.0/2.0, Opalite or Pyrite 1.0/2.0
  BOOLEAN Locking;           // the Locking descriptor, with its data byte
  BOOLEAN LockingSupported;
  BOOLEAN LockingEnabled;
};

// Reads the feature descriptors of a Level 0 Discovery reply.
//   TRUE   *Features written.
//   FALSE  the reply is shorter than its header, its length or a descriptor runs past the received
//          bytes, or the Locking descriptor lacks its data byte; *Features untouched.
BOOLEAN ParseTcgLevel0(const UINT8 *Reply, UINTN Received, QV_TCG_LEVEL0_FEATURES *Features);

// TRUE when the drive needs the cold reset: an SSC present and locking supported and enabled.
BOOLEAN IsLockedSelfEncryptingDrive(const QV_TCG_LEVEL0_FEATURES *Features);

// ---- Legacy boot table

struct QV_PCI_LOCATION {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

// The boot table entry that boots the disk at Path (PathSize bytes; nodes shorter than 4 bytes or
// past the end stop the walk), behind the controller at Pci (null when unknown): a SATA port entry,
// an NVMe controller entry, or entry 21 for a vendor-defined hardware node.
//   TRUE   *Index written.
//   FALSE  Table null, or no entry matches.
BOOLEAN ChooseBbsIndex(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, const QV_PCI_LOCATION *Pci,
                       const BBS_TABLE *Table, UINTN Count, UINT16 *Index);
