// El Torito bootable CD-ROMs: the boot record volume descriptor at sector 17 points at the boot catalog,
// a validation entry, the initial/default entry, then sections of further entries (e.g. one for EFI).
#include <cstring>

#include "storage/PartitionBytes.h"
#include "storage/PartitionTable.h"

namespace qv::host {

namespace {

constexpr uint32_t CD_SECTOR_SIZE = 2048;
constexpr uint64_t BOOT_RECORD_SECTOR = 17;
constexpr uint32_t CATALOG_ENTRY_SIZE = 32;
constexpr uint8_t ISO_STANDARD_ID[5] = {'C', 'D', '0', '0', '1'};
constexpr char EL_TORITO_SYSTEM_ID[] = "EL TORITO SPECIFICATION";
constexpr uint32_t BOOT_SYSTEM_ID_SIZE = 32;

constexpr uint8_t ENTRY_BOOTABLE = 0x88;
constexpr uint8_t ENTRY_NOT_BOOTABLE = 0x00;
constexpr uint8_t SECTION_HEADER_MORE = 0x90;
constexpr uint8_t SECTION_HEADER_LAST = 0x91;
constexpr uint8_t EXTENSION_FOLLOWS = 0x20; // in a section entry's media byte and an extension's flag byte
constexpr uint8_t PLATFORM_EFI = 0xEF;

// What one emulated medium holds, in bytes; 0 means "as many 512-byte sectors as the entry says".
struct MEDIA_SIZE {
  uint8_t MediaType;
  uint32_t Bytes;
};
constexpr MEDIA_SIZE mMediaSizes[] = {
    {0, 0},       // no emulation
    {1, 1228800}, // 1.2 MB floppy
    {2, 1474560}, // 1.44 MB floppy
    {3, 2949120}, // 2.88 MB floppy
    {4, 0},       // hard disk: its own MBR would say more; the sector count is what the catalog promises
};

const MEDIA_SIZE *FindMediaSize(uint8_t MediaType) {
  for (const MEDIA_SIZE &Entry : mMediaSizes) {
    if (Entry.MediaType == MediaType) return &Entry;
  }
  return nullptr;
}

bool IsBootRecord(const uint8_t *Sector) {
  if (Sector[0] != 0 || std::memcmp(Sector + 1, ISO_STANDARD_ID, sizeof(ISO_STANDARD_ID)) != 0 || Sector[6] != 1) {
    return false;
  }
  uint8_t Expected[BOOT_SYSTEM_ID_SIZE] = {};
  std::memcpy(Expected, EL_TORITO_SYSTEM_ID, sizeof(EL_TORITO_SYSTEM_ID) - 1);
  return std::memcmp(Sector + 7, Expected, BOOT_SYSTEM_ID_SIZE) == 0;
}

bool ValidationEntryOk(const uint8_t *Entry) {
  if (Entry[0] != 0x01 || Entry[30] != 0x55 || Entry[31] != 0xAA) return false;
  uint16_t Sum = 0;
  for (uint32_t Offset = 0; Offset < CATALOG_ENTRY_SIZE; Offset += 2)
    Sum = uint16_t(Sum + LoadLe16(Entry + Offset));
  return Sum == 0;
}

struct CATALOG_WALK {
  const BlockReaderDevice &Disk;
  PartitionScan &Scan;
};

void AddEntry(CATALOG_WALK &Walk, const uint8_t *Entry, uint32_t Number, uint8_t PlatformId) {
  if (Entry[0] != ENTRY_BOOTABLE) return;
  const uint8_t MediaType = Entry[1] & 0x0F;
  const MEDIA_SIZE *Size = FindMediaSize(MediaType);
  const std::string Name = "El Torito entry " + std::to_string(Number);
  if (Size == nullptr) {
    Walk.Scan.Notes.push_back(Name + " skipped: unknown media type");
    return;
  }
  Partition Part;
  Part.Kind = PartitionKind::ElTorito;
  Part.Number = Number;
  Part.SectorCount = LoadLe16(Entry + 6);
  Part.Rba = LoadLe32(Entry + 8);
  Part.PlatformId = PlatformId;
  Part.MediaType = MediaType;
  Part.EfiSystemPartition = PlatformId == PLATFORM_EFI;
  const uint64_t Bytes = Size->Bytes != 0 ? Size->Bytes : uint64_t(Part.SectorCount) * 512;
  // A count of 0 still names the image's first sector, which is what firmware loads from.
  const uint64_t Blocks = Bytes == 0 ? 1 : (Bytes + CD_SECTOR_SIZE - 1) / CD_SECTOR_SIZE;
  if (Part.Rba == 0 || Part.Rba > Walk.Disk.LastLba || Blocks - 1 > Walk.Disk.LastLba - Part.Rba) {
    Walk.Scan.Notes.push_back(Name + " skipped: image outside the disc");
    return;
  }
  Part.StartLba = Part.Rba;
  Part.EndLba = Part.Rba + Blocks - 1;
  Walk.Scan.Partitions.push_back(std::move(Part));
}

// Section headers, each followed by its entries (and their extension records), until the last header.
void WalkSections(CATALOG_WALK &Walk, const std::vector<uint8_t> &Catalog) {
  uint32_t Number = 1;
  uint32_t Offset = 2 * CATALOG_ENTRY_SIZE;
  bool LastSection = false;
  while (!LastSection && Offset + CATALOG_ENTRY_SIZE <= Catalog.size()) {
    const uint8_t *Header = Catalog.data() + Offset;
    if (Header[0] != SECTION_HEADER_MORE && Header[0] != SECTION_HEADER_LAST) return;
    LastSection = Header[0] == SECTION_HEADER_LAST;
    const uint8_t PlatformId = Header[1];
    uint32_t Remaining = LoadLe16(Header + 2);
    Offset += CATALOG_ENTRY_SIZE;
    while (Remaining > 0 && Offset + CATALOG_ENTRY_SIZE <= Catalog.size()) {
      const uint8_t *Entry = Catalog.data() + Offset;
      if (Entry[0] != ENTRY_BOOTABLE && Entry[0] != ENTRY_NOT_BOOTABLE) {
        Walk.Scan.Notes.push_back("El Torito section entry malformed; catalog walk ends");
        return;
      }
      AddEntry(Walk, Entry, Number++, PlatformId);
      --Remaining;
      bool MoreExtensions = (Entry[1] & EXTENSION_FOLLOWS) != 0;
      Offset += CATALOG_ENTRY_SIZE;
      while (MoreExtensions && Offset + CATALOG_ENTRY_SIZE <= Catalog.size()) {
        MoreExtensions = Catalog[Offset] == 0x44 && (Catalog[Offset + 1] & EXTENSION_FOLLOWS) != 0;
        Offset += CATALOG_ENTRY_SIZE;
      }
    }
  }
}

} // namespace

PartitionScan ReadElTorito(const BlockReaderDevice &Disk) {
  PartitionScan Scan;
  if (Disk.BlockSize != CD_SECTOR_SIZE || Disk.LastLba <= BOOT_RECORD_SECTOR) return Scan;
  std::vector<uint8_t> Sector;
  if (ReadDiskBlocks(Disk, BOOT_RECORD_SECTOR, 1, Sector) != BlockRead::Ok) {
    Scan.Status = ScanStatus::ReadError;
    Scan.Notes.push_back("sector 17 unreadable");
    return Scan;
  }
  if (!IsBootRecord(Sector.data())) return Scan;
  // Only the catalog's first sector is read: its 64 entries are more than any mastering tool writes.
  const uint32_t CatalogLba = LoadLe32(Sector.data() + 0x47);
  std::vector<uint8_t> Catalog;
  const BlockRead Result = ReadDiskBlocks(Disk, CatalogLba, 1, Catalog);
  if (Result != BlockRead::Ok) {
    Scan.Status = Result == BlockRead::Failed ? ScanStatus::ReadError : ScanStatus::BadTable;
    Scan.Notes.push_back("boot catalog unreadable or outside the disc");
    return Scan;
  }
  if (!ValidationEntryOk(Catalog.data())) {
    Scan.Status = ScanStatus::BadTable;
    Scan.Notes.push_back("boot catalog validation entry invalid (header, key or checksum)");
    return Scan;
  }
  CATALOG_WALK Walk = {Disk, Scan};
  AddEntry(Walk, Catalog.data() + CATALOG_ENTRY_SIZE, 0, Catalog[1]);
  WalkSections(Walk, Catalog);
  Scan.Status = ScanStatus::Found;
  return Scan;
}

} // namespace qv::host
