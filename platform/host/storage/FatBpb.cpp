// Checks the BPB the way a FAT driver has to before trusting any offset computed from it.
#include "storage/FatBpb.h"

#include <bit>
#include <cstring>

#include "runtime/LittleEndian.h"

namespace qv::host {
namespace {

constexpr uint32_t FSINFO_LEAD_SIGNATURE = 0x41615252;
constexpr uint32_t FSINFO_STRUCT_SIGNATURE = 0x61417272;
constexpr uint32_t FSINFO_TRAIL_SIGNATURE = 0xAA550000;
constexpr uint8_t EXTENDED_BOOT_SIGNATURE = 0x29;

// The raw fields, before any of them is believed.
struct RAW_BPB {
  uint32_t BytesPerSector, SectorsPerCluster, ReservedSectors, FatCount, RootEntryCount;
  uint32_t TotalSectors16, FatSize16, TotalSectors32, FatSize32;
  uint32_t ExtFlags, FsVersion, RootCluster, FsInfoSector, BackupBootSector;
  uint8_t Media;
};

// Bytes 36 to 51 are read as FAT32 fields, but on FAT12/16 they belong to the extended boot
// record, so those values mean nothing until the type is known.
RAW_BPB LoadRawBpb(const uint8_t *Sector) {
  RAW_BPB Raw{};
  Raw.BytesPerSector = LoadLe16(Sector + 11);
  Raw.SectorsPerCluster = Sector[13];
  Raw.ReservedSectors = LoadLe16(Sector + 14);
  Raw.FatCount = Sector[16];
  Raw.RootEntryCount = LoadLe16(Sector + 17);
  Raw.TotalSectors16 = LoadLe16(Sector + 19);
  Raw.Media = Sector[21];
  Raw.FatSize16 = LoadLe16(Sector + 22);
  Raw.TotalSectors32 = LoadLe32(Sector + 32);
  Raw.FatSize32 = LoadLe32(Sector + 36);
  Raw.ExtFlags = LoadLe16(Sector + 40);
  Raw.FsVersion = LoadLe16(Sector + 42);
  Raw.RootCluster = LoadLe32(Sector + 44);
  Raw.FsInfoSector = LoadLe16(Sector + 48);
  Raw.BackupBootSector = LoadLe16(Sector + 50);
  return Raw;
}

// Passing here guarantees a non-zero BytesPerSector and SectorsPerCluster, which the divisions in
// ParseFatBpb rely on.
bool LooksLikeFat(const uint8_t *Sector, const RAW_BPB &Raw) {
  bool Jump = Sector[0] == 0xE9 || (Sector[0] == 0xEB && Sector[2] == 0x90);
  bool Signature = Sector[510] == 0x55 && Sector[511] == 0xAA;
  bool SectorSize = Raw.BytesPerSector >= 512 && Raw.BytesPerSector <= 4096 && std::has_single_bit(Raw.BytesPerSector);
  bool ClusterSize = Raw.SectorsPerCluster != 0 && std::has_single_bit(Raw.SectorsPerCluster);
  bool Media = Raw.Media == 0xF0 || Raw.Media >= 0xF8;
  return Jump && Signature && SectorSize && ClusterSize && Media;
}

// 4084 clusters give FAT12, 4085 give FAT16 and 65525 give FAT32.
FatType TypeForClusters(uint64_t Clusters) {
  if (Clusters <= FAT12_MAX_CLUSTERS) return FatType::Fat12;
  return Clusters <= FAT16_MAX_CLUSTERS ? FatType::Fat16 : FatType::Fat32;
}

uint64_t FatBytesNeeded(FatType Type, uint64_t Clusters) {
  // Entries 0 and 1 are reserved, so the table holds two more entries than there are clusters.
  uint64_t Entries = Clusters + FAT_FIRST_CLUSTER;
  switch (Type) {
  case FatType::Fat12:
    // An entry takes 12 bits, rounded up to whole bytes: 3 entries need (9 + 1) / 2 = 5.
    return (Entries * 3 + 1) / 2;
  case FatType::Fat16:
    return Entries * 2;
  case FatType::Fat32:
    return Entries * 4;
  }
  return 0;
}

// FAT32 only: the fields that the FAT12/16 layout does not have.
bool Fat32FieldsValid(const RAW_BPB &Raw, FAT_GEOMETRY &Geometry) {
  if (Raw.RootEntryCount != 0 || Raw.TotalSectors16 != 0 || Raw.FatSize16 != 0 || Raw.FsVersion != 0) return false;
  Geometry.RootCluster = Raw.RootCluster;
  // Bit 7 set turns mirroring off and the low four bits then pick the FAT: 0x0081 gives ActiveFat
  // 1, which needs a FatCount of at least 2.
  Geometry.Mirrored = (Raw.ExtFlags & 0x80) == 0;
  Geometry.ActiveFat = Geometry.Mirrored ? 0 : Raw.ExtFlags & 0x0F;
  // ValidCluster reads ClusterCount, so the caller must have stored it in Geometry already.
  if (!Geometry.ValidCluster(Raw.RootCluster) || Geometry.ActiveFat >= Raw.FatCount) return false;
  // The FSInfo and backup boot sector numbers are hints: 0 or 0xFFFF means absent.
  bool HasFsInfo = Raw.FsInfoSector != 0 && Raw.FsInfoSector != 0xFFFF;
  if (HasFsInfo && Raw.FsInfoSector >= Raw.ReservedSectors) return false;
  Geometry.FsInfoSector = HasFsInfo ? Raw.FsInfoSector : 0;
  bool HasBackup = Raw.BackupBootSector != 0 && Raw.BackupBootSector != 0xFFFF;
  // A backup outside the reserved area is dropped to 0 rather than failing the parse, unlike an
  // FSInfo sector out of range.
  Geometry.BackupBootSector = HasBackup && Raw.BackupBootSector < Raw.ReservedSectors ? Raw.BackupBootSector : 0;
  return true;
}

void LoadLabelField(const uint8_t *Sector, FAT_GEOMETRY &Geometry) {
  // The extended boot record follows the FAT32 fields at byte 64 and starts at 36 otherwise, which
  // puts the label at 71 or 43.
  uint32_t Extended = Geometry.Type == FatType::Fat32 ? 64 : 36;
  if (Sector[Extended + 2] != EXTENDED_BOOT_SIGNATURE) return;
  Geometry.LabelOffset = Extended + 7;
  std::memcpy(Geometry.BpbLabel, Sector + Geometry.LabelOffset, FAT_LABEL_BYTES);
}

} // namespace

// Works on a local Result and copies it out at the end, so a failure leaves Geometry untouched.
EFI_STATUS ParseFatBpb(std::span<const uint8_t> BootSector, uint64_t DiskSize, FAT_GEOMETRY &Geometry) {
  if (BootSector.size() < FAT_BOOT_SECTOR_BYTES) return EFI_UNSUPPORTED;
  const uint8_t *Sector = BootSector.data();
  RAW_BPB Raw = LoadRawBpb(Sector);
  if (!LooksLikeFat(Sector, Raw)) return EFI_UNSUPPORTED;
  if (Raw.ReservedSectors == 0 || Raw.FatCount == 0) return EFI_VOLUME_CORRUPTED;

  FAT_GEOMETRY Result;
  Result.BytesPerSector = Raw.BytesPerSector;
  Result.SectorsPerCluster = Raw.SectorsPerCluster;
  Result.BytesPerCluster = Raw.BytesPerSector * Raw.SectorsPerCluster;
  Result.ReservedSectors = Raw.ReservedSectors;
  Result.FatCount = Raw.FatCount;
  Result.RootEntryCount = Raw.RootEntryCount;
  Result.TotalSectors = Raw.TotalSectors16 != 0 ? Raw.TotalSectors16 : Raw.TotalSectors32;
  Result.SectorsPerFat = Raw.FatSize16 != 0 ? Raw.FatSize16 : Raw.FatSize32;
  if (Result.SectorsPerFat == 0 || Result.TotalSectors * Result.BytesPerSector > DiskSize) return EFI_VOLUME_CORRUPTED;

  // Rounds the fixed root up to whole sectors. With 512-byte sectors, 224 root entries give (7168
  // + 511) / 512 = 14; one reserved sector and two FATs of 9 make MetaSectors 33, and 2880 total
  // sectors at one per cluster leave 2847 clusters, hence FAT12.
  uint64_t RootSectors =
      (uint64_t(Raw.RootEntryCount) * FAT_DIR_ENTRY_BYTES + Raw.BytesPerSector - 1) / Raw.BytesPerSector;
  uint64_t MetaSectors = Raw.ReservedSectors + uint64_t(Raw.FatCount) * Result.SectorsPerFat + RootSectors;
  // Must come before the unsigned subtraction below, which would otherwise wrap.
  if (MetaSectors >= Result.TotalSectors) return EFI_VOLUME_CORRUPTED;
  uint64_t Clusters = (Result.TotalSectors - MetaSectors) / Raw.SectorsPerCluster;
  // The upper bound keeps the highest cluster number, count + 1, below the 0x0FFFFFF7 bad-cluster
  // mark, and makes the narrowing to 32 bits lossless.
  if (Clusters == 0 || Clusters > FAT32_MAX_CLUSTERS) return EFI_VOLUME_CORRUPTED;
  Result.Type = TypeForClusters(Clusters);
  Result.ClusterCount = uint32_t(Clusters);
  if (FatBytesNeeded(Result.Type, Clusters) > Result.FatBytes()) return EFI_VOLUME_CORRUPTED;

  Result.FatOffset = uint64_t(Raw.ReservedSectors) * Raw.BytesPerSector;
  // The FATs, the fixed root and the data follow one another. On FAT32 RootSectors is 0, so
  // DataOffset equals RootDirOffset.
  Result.RootDirOffset = Result.FatOffset + uint64_t(Raw.FatCount) * Result.FatBytes();
  Result.DataOffset = Result.RootDirOffset + RootSectors * Raw.BytesPerSector;
  bool Fat32Layout = Raw.FatSize16 == 0;
  // The layout is told by which FAT size field is in use, the type by the cluster count; on a
  // mismatch the later fields would be read from the wrong layout.
  if (Fat32Layout != (Result.Type == FatType::Fat32)) return EFI_VOLUME_CORRUPTED;
  if (Result.Type == FatType::Fat32 && !Fat32FieldsValid(Raw, Result)) return EFI_VOLUME_CORRUPTED;
  if (Result.Type != FatType::Fat32 && Raw.RootEntryCount == 0) return EFI_VOLUME_CORRUPTED;
  LoadLabelField(Sector, Result);
  Geometry = Result;
  return EFI_SUCCESS;
}

// Info is written only once the signatures match. Both values are taken as stored, not compared
// with the volume's cluster count.
bool ParseFsInfo(std::span<const uint8_t> Sector, FAT_FSINFO &Info) {
  if (Sector.size() < 512) return false;
  const uint8_t *Bytes = Sector.data();
  if (LoadLe32(Bytes) != FSINFO_LEAD_SIGNATURE || LoadLe32(Bytes + 484) != FSINFO_STRUCT_SIGNATURE ||
      LoadLe32(Bytes + 508) != FSINFO_TRAIL_SIGNATURE)
    return false;
  Info.FreeCount = LoadLe32(Bytes + FSINFO_FREE_COUNT_OFFSET);
  Info.NextFree = LoadLe32(Bytes + FSINFO_FREE_COUNT_OFFSET + 4);
  return true;
}

} // namespace qv::host
