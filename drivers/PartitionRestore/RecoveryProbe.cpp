// The MBR/NTFS probe, the TCG Level 0 reader and the boot table choice, over bytes only.
#include "RecoveryProbe.h"

#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

UINT16 Le16(const UINT8 *P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
// The top byte is widened before its shift because a value of 0x80 or more, moved up 24 bits, does
// not fit the int that a UINT8 promotes to.
UINT32 Le32(const UINT8 *P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<UINT32>(P[3]) << 24); }
UINT64 Le64(const UINT8 *P) { return Le32(P) | (static_cast<UINT64>(Le32(P + 4)) << 32); }
UINT16 Be16(const UINT8 *P) { return static_cast<UINT16>((P[0] << 8) | P[1]); }
UINT32 Be32(const UINT8 *P) { return (static_cast<UINT32>(P[0]) << 24) | (P[1] << 16) | (P[2] << 8) | P[3]; }

constexpr UINTN MBR_SIZE = 512;
constexpr UINTN MBR_ENTRY_OFFSET = 0x1BE;
constexpr UINTN MBR_ENTRY_SIZE = 16;
constexpr UINT8 MBR_TYPE_NTFS = 0x07;
constexpr UINT8 MBR_TYPE_LINUX = 0x83;

// NTFS boot sector fields.
constexpr UINTN NTFS_BYTES_PER_SECTOR = 0x0B;
constexpr UINTN NTFS_SECTORS_PER_CLUSTER = 0x0D;
constexpr UINTN NTFS_MFT_CLUSTER = 0x30;
constexpr UINTN NTFS_RECORD_SIZE = 0x40;
constexpr UINTN NTFS_BOOT_FIELDS_END = 0x41;
constexpr UINT64 NTFS_VOLUME_RECORD = 3;

BOOLEAN IsPowerOfTwo(UINT64 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Bytes of one MFT record by the NTFS rule; 0 when the field gives none or too many.
UINT64 NtfsRecordBytes(UINT8 Field, UINT64 ClusterBytes) {
  // The byte is read as signed. With 4096-byte clusters, 0x01 gives one cluster, 4096 bytes, while
  // 0xF6 is -10 and gives 2^10 = 1024 bytes whatever the cluster size.
  const INT8 Value = static_cast<INT8>(Field);
  if (Value == 0) return 0;
  if (Value > 0) return static_cast<UINT64>(Value) * ClusterBytes;
  const UINT32 Exponent = static_cast<UINT32>(-Value);
  // Exponents from 32 up are turned away before the shift, which would be undefined from 64 on.
  // Nothing usable is lost, as the caller's limit of 4 MiB is 2^22.
  if (Exponent >= 32) return 0;
  return 1ull << Exponent;
}

// The 24-byte pattern: "QV_RECOVERY" in UTF-16LE and a 16-bit zero.
const UINT8 mLabelPattern[QV_RECOVERY_LABEL_SIZE] = {'Q', 0, 'V', 0, '_', 0, 'R', 0, 'E', 0, 'C', 0,
                                                     'O', 0, 'V', 0, 'E', 0, 'R', 0, 'Y', 0, 0,   0};

// Level 0 Discovery: the header's length field counts the bytes after itself.
constexpr UINTN LEVEL0_HEADER_SIZE = 48;
constexpr UINTN LEVEL0_DESCRIPTOR_HEADER = 4;
constexpr UINT16 FEATURE_LOCKING = 0x0002;
constexpr UINT16 mSubsystemFeatures[] = {0x0200, 0x0203, 0x0301, 0x0302, 0x0303}; // Opal 1/2, Opalite, Pyrite 1/2
constexpr UINT8 LOCKING_SUPPORTED = 0x01;
constexpr UINT8 LOCKING_ENABLED = 0x02;
// Supported security protocol list: 6 reserved bytes, a 16-bit big-endian count, the ids.
constexpr UINTN PROTOCOL_LIST_HEADER = 8;

// Boot table matching.
constexpr UINT32 BBS_IBV1_SATA_PORT = 0x10;
constexpr UINT8 BBS_CLASS_MASS_STORAGE = 0x01;
constexpr UINT8 BBS_SUBCLASS_NVME = 0x08;
constexpr UINT16 BBS_VENDOR_INDEX = 21;

BOOLEAN SamePci(const BBS_TABLE &Entry, const QV_PCI_LOCATION &Pci) {
  return Entry.Bus == Pci.Bus && Entry.Device == Pci.Device && Entry.Function == Pci.Function;
}

// The first node of Type/SubType at least MinLength long, walking only inside PathSize bytes.
const UINT8 *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, UINT8 Type, UINT8 SubType,
                      UINTN MinLength) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Offset = 0;
  // Offset never passes PathSize, because each step is checked against the bytes left, so the
  // subtraction cannot wrap. Four bytes are the smallest node header.
  while (PathSize - Offset >= 4) {
    const UINT8 *Node = Bytes + Offset;
    const UINTN Length = Le16(Node + 2);
    // A length below 4 would stall the walk or land inside the same header; one past the end would
    // let callers read beyond the path.
    if (Length < 4 || Length > PathSize - Offset) return nullptr;
    // Only the end of the entire path stops the search. An end-of-instance node has another
    // subtype and is stepped over like other nodes.
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return nullptr;
    if (Node[0] == Type && Node[1] == SubType && Length >= MinLength) return Node;
    Offset += Length;
  }
  return nullptr;
}

} // namespace

BOOLEAN GetMbrRecoveryCandidate(const UINT8 *Sector, UINTN Size, UINTN Index, EFI_LBA LastBlock, UINT32 *StartLba) {
  if (Sector == nullptr || StartLba == nullptr || Size < MBR_SIZE || Index >= QV_MBR_PARTITION_COUNT) return FALSE;
  // Index 2 gives 0x1BE + 32 = 0x1DE. Within an entry, the type is at byte 4 and the starting LBA
  // at bytes 8 to 11.
  const UINT8 *Entry = Sector + MBR_ENTRY_OFFSET + MBR_ENTRY_SIZE * Index;
  const UINT8 Type = Entry[4];
  const UINT32 Start = Le32(Entry + 8);
  // Start 0 drops empty entries and would otherwise lead back to the MBR itself.
  if (Start == 0 || Start > LastBlock) return FALSE;
  if (Type != MBR_TYPE_NTFS && Type != MBR_TYPE_LINUX) return FALSE;
  *StartLba = Start;
  return TRUE;
}

BOOLEAN LocateNtfsVolumeRecord(const UINT8 *BootSector, UINTN Size, EFI_LBA StartLba, UINT32 BlockSize,
                               EFI_LBA LastBlock, QV_NTFS_RECORD_READ *Read) {
  if (BootSector == nullptr || Read == nullptr || Size < NTFS_BOOT_FIELDS_END || BlockSize == 0) return FALSE;
  const UINT64 BytesPerSector = Le16(BootSector + NTFS_BYTES_PER_SECTOR);
  const UINT64 SectorsPerCluster = BootSector[NTFS_SECTORS_PER_CLUSTER];
  // The lower bound also matters for the arithmetic: together with the cluster check below it
  // keeps ClusterBytes from being 0.
  if (!IsPowerOfTwo(BytesPerSector) || BytesPerSector < 256 || BytesPerSector > 4096) return FALSE;
  if (SectorsPerCluster == 0) return FALSE;
  const UINT64 ClusterBytes = BytesPerSector * SectorsPerCluster;
  const UINT64 RecordBytes = NtfsRecordBytes(BootSector[NTFS_RECORD_SIZE], ClusterBytes);
  if (RecordBytes == 0 || RecordBytes > QV_NTFS_RECORD_MAX) return FALSE;

  // Positions in bytes first, so that sector, cluster and block sizes may all differ.
  UINT64 Offset = 0;
  UINT64 PartitionByte = 0;
  UINT64 RecordByte = 0;
  // Example with 4096-byte blocks, StartLba 256, 512-byte sectors, 8 sectors per cluster, MFT
  // cluster 4 and 1024-byte records: the MFT is at 16384, record 3 at 19456, the partition at
  // 1048576, so the record starts at disk byte 1068032 and ends at 1069056.
  if (__builtin_mul_overflow(Le64(BootSector + NTFS_MFT_CLUSTER), ClusterBytes, &Offset)) return FALSE;
  if (__builtin_add_overflow(Offset, NTFS_VOLUME_RECORD * RecordBytes, &Offset)) return FALSE;
  if (__builtin_mul_overflow(StartLba, static_cast<UINT64>(BlockSize), &PartitionByte)) return FALSE;
  if (__builtin_add_overflow(PartitionByte, Offset, &RecordByte)) return FALSE;
  UINT64 RecordEnd = 0;
  if (__builtin_add_overflow(RecordByte, RecordBytes, &RecordEnd)) return FALSE;

  const EFI_LBA FirstBlock = RecordByte / BlockSize;
  // Rounded up so that a record ending inside a block gets that block too. In the example above
  // FirstBlock is 260 and EndBlock 261, so Size is 4096 and RecordOffset 3072.
  const EFI_LBA EndBlock = RecordEnd / BlockSize + (RecordEnd % BlockSize != 0 ? 1 : 0);
  // EndBlock is one past the last block read. It is at least 1, because RecordBytes is not 0, so
  // the subtraction cannot wrap.
  if (EndBlock - 1 > LastBlock) return FALSE;
  Read->Lba = FirstBlock;
  Read->Size = static_cast<UINTN>((EndBlock - FirstBlock) * BlockSize);
  Read->RecordOffset = static_cast<UINTN>(RecordByte % BlockSize);
  Read->RecordSize = static_cast<UINTN>(RecordBytes);
  return TRUE;
}

BOOLEAN ContainsRecoveryLabel(const UINT8 *Bytes, UINTN Size) {
  if (Bytes == nullptr || Size < QV_RECOVERY_LABEL_SIZE) return FALSE;
  // Compares at each byte offset instead of parsing the record's attributes. The size check above
  // keeps the subtraction from wrapping, and <= includes the last position: 24 bytes give exactly
  // one comparison.
  for (UINTN Offset = 0; Offset <= Size - QV_RECOVERY_LABEL_SIZE; ++Offset) {
    if (CompareMem(Bytes + Offset, mLabelPattern, QV_RECOVERY_LABEL_SIZE) == 0) return TRUE;
  }
  return FALSE;
}

namespace {

// TRUE when the partition at Start holds an NTFS volume whose volume record carries the label.
BOOLEAN PartitionHasRecoveryLabel(const QV_DISK_READER *Disk, UINT32 Start) {
  // One block is enough for the boot fields, since FindRecoveryVolume has already refused block
  // sizes below 512. A failed allocation or read here only rules out this partition.
  PoolPtr<UINT8> Boot(static_cast<UINT8 *>(AllocatePool(Disk->BlockSize)));
  if (!Boot || EFI_ERROR(Disk->Read(Disk->Context, Start, Disk->BlockSize, Boot.Get()))) return FALSE;
  QV_NTFS_RECORD_READ Where;
  if (!LocateNtfsVolumeRecord(Boot.Get(), Disk->BlockSize, Start, Disk->BlockSize, Disk->LastBlock, &Where)) {
    return FALSE;
  }
  PoolPtr<UINT8> Record(static_cast<UINT8 *>(AllocatePool(Where.Size)));
  if (!Record || EFI_ERROR(Disk->Read(Disk->Context, Where.Lba, Where.Size, Record.Get()))) return FALSE;
  // Only the record itself is searched, so a label in neighbouring data that shares its blocks
  // does not count.
  return ContainsRecoveryLabel(Record.Get() + Where.RecordOffset, Where.RecordSize);
}

} // namespace

EFI_STATUS FindRecoveryVolume(const QV_DISK_READER *Disk, UINT32 *StartLba) {
  if (Disk == nullptr || StartLba == nullptr || Disk->Read == nullptr || Disk->BlockSize < MBR_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Mbr(static_cast<UINT8 *>(AllocatePool(Disk->BlockSize)));
  if (!Mbr) return EFI_OUT_OF_RESOURCES;
  // Block 0 is the one read whose failure ends the search with its own status; without it there
  // are no entries to try.
  RETURN_IF_ERROR(Disk->Read(Disk->Context, 0, Disk->BlockSize, Mbr.Get()));
  for (UINTN Index = 0; Index < QV_MBR_PARTITION_COUNT; ++Index) {
    UINT32 Start = 0;
    if (!GetMbrRecoveryCandidate(Mbr.Get(), Disk->BlockSize, Index, Disk->LastBlock, &Start)) continue;
    // The entry type only made this a candidate; the label decides. The first match in table order
    // wins.
    if (PartitionHasRecoveryLabel(Disk, Start)) {
      *StartLba = Start;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

BOOLEAN ListsSecurityProtocol(const UINT8 *Reply, UINTN Received, UINT8 Protocol) {
  if (Reply == nullptr || Received < PROTOCOL_LIST_HEADER) return FALSE;
  const UINTN Count = Be16(Reply + 6);
  // The count comes from the drive, so it is held against the bytes received before the loop
  // relies on it. The header check above keeps the subtraction from wrapping.
  if (Count > Received - PROTOCOL_LIST_HEADER) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Reply[PROTOCOL_LIST_HEADER + Index] == Protocol) return TRUE;
  }
  return FALSE;
}

BOOLEAN ParseTcgLevel0(const UINT8 *Reply, UINTN Received, QV_TCG_LEVEL0_FEATURES *Features) {
  if (Reply == nullptr || Features == nullptr || Received < LEVEL0_HEADER_SIZE) return FALSE;
  // The length field leaves out its own four bytes. A value of 60 gives Total 64, which leaves 16
  // bytes after the header, such as one descriptor with 12 data bytes. The sum is 64-bit, so
  // 0xFFFFFFFF cannot wrap to a small total.
  const UINT64 Total = static_cast<UINT64>(Be32(Reply)) + 4;
  if (Total < LEVEL0_HEADER_SIZE || Total > Received) return FALSE;
  // Results gather here and are copied out only once the whole walk has succeeded.
  QV_TCG_LEVEL0_FEATURES Found = {};
  UINTN Offset = LEVEL0_HEADER_SIZE;
  while (Offset < Total) {
    if (Total - Offset < LEVEL0_DESCRIPTOR_HEADER) return FALSE;
    const UINT8 *Descriptor = Reply + Offset;
    const UINT16 Code = Be16(Descriptor);
    const UINTN DataLength = Descriptor[3];
    // Relies on the check above for a subtraction that cannot wrap. Each pass moves at least four
    // bytes on, even with no data, so the loop ends exactly at Total or fails.
    if (DataLength > Total - Offset - LEVEL0_DESCRIPTOR_HEADER) return FALSE;
    if (Code == FEATURE_LOCKING) {
      if (DataLength < 1) return FALSE;
      Found.Locking = TRUE;
      // The flags are in the first data byte, right after the four-byte descriptor header. Should
      // the descriptor appear twice, the later one overwrites these values.
      Found.LockingSupported = (Descriptor[4] & LOCKING_SUPPORTED) != 0;
      Found.LockingEnabled = (Descriptor[4] & LOCKING_ENABLED) != 0;
    }
    for (UINT16 Subsystem : mSubsystemFeatures) {
      if (Code == Subsystem) Found.SecuritySubsystem = TRUE;
    }
    Offset += LEVEL0_DESCRIPTOR_HEADER + DataLength;
  }
  *Features = Found;
  return TRUE;
}

// Null counts as not locked, and so does a drive that reports locking without one of the known
// subsystem descriptors.
BOOLEAN IsLockedSelfEncryptingDrive(const QV_TCG_LEVEL0_FEATURES *Features) {
  return Features != nullptr && Features->SecuritySubsystem && Features->LockingSupported && Features->LockingEnabled;
}

BOOLEAN ChooseBbsIndex(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, const QV_PCI_LOCATION *Pci,
                       const BBS_TABLE *Table, UINTN Count, UINT16 *Index) {
  if (Path == nullptr || Table == nullptr || Index == nullptr) return FALSE;
  // Keeps each position representable in the UINT16 result, so the casts below lose nothing.
  if (Count > 0xFFFF) Count = 0xFFFF;
  // The kind of path is settled here: once a SATA node is found, a missing controller or entry
  // means FALSE, and the NVMe and vendor cases are not tried.
  if (const UINT8 *Sata = FindNode(Path, PathSize, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH))) {
    if (Pci == nullptr) return FALSE;
    const UINT32 Port = Le16(Sata + 4);
    const UINT32 Multiplier = Le16(Sata + 6);
    for (UINTN I = 0; I < Count; ++I) {
      const BBS_TABLE &E = Table[I];
      if ((E.IBV1 & BBS_IBV1_SATA_PORT) == 0 || !SamePci(E, *Pci)) continue;
      // With the flag bit removed, IBV1 must equal the port: port 2 appears as 0x12. IBV2 must
      // equal the node's port multiplier field.
      if ((E.IBV1 & ~BBS_IBV1_SATA_PORT) != Port || E.IBV2 != Multiplier) continue;
      *Index = static_cast<UINT16>(I);
      return TRUE;
    }
    return FALSE;
  }
  // Only the node's presence matters, so the bare header length is enough. The namespace is not
  // compared; the first NVMe entry at the controller's PCI location is taken.
  if (FindNode(Path, PathSize, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 4) != nullptr) {
    if (Pci == nullptr) return FALSE;
    for (UINTN I = 0; I < Count; ++I) {
      const BBS_TABLE &E = Table[I];
      if (E.Class != BBS_CLASS_MASS_STORAGE || E.SubClass != BBS_SUBCLASS_NVME || !SamePci(E, *Pci)) continue;
      *Index = static_cast<UINT16>(I);
      return TRUE;
    }
    return FALSE;
  }
  // Uses a fixed position without looking at the entry, so the table must have at least 22 entries
  // for it to exist.
  if (FindNode(Path, PathSize, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 4) != nullptr && Count > BBS_VENDOR_INDEX) {
    *Index = BBS_VENDOR_INDEX;
    return TRUE;
  }
  return FALSE;
}
