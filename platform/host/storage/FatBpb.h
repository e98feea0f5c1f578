// The BIOS parameter block and FSInfo sector of a FAT volume as Microsoft's FAT32 file system
// definition lays them out, parsed from bytes with every field checked, and the fixed on-disk constants.
#pragma once

#include <cstdint>
#include <span>

#include "uefi/Status.h"

namespace qv::host {

enum class FatType { Fat12, Fat16, Fat32 };

constexpr uint32_t FAT_BOOT_SECTOR_BYTES = 512;
constexpr uint32_t FAT_DIR_ENTRY_BYTES = 32;
constexpr uint32_t FAT_FIRST_CLUSTER = 2;
// Below these cluster counts a volume is FAT12 or FAT16; the count alone decides the type.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;
// FAT32 entries carry 28 bits; the top four are reserved and preserved on writes.
constexpr uint32_t FAT32_MAX_CLUSTERS = 0x0FFFFFF5;
constexpr uint32_t FAT_LABEL_BYTES = 11;

struct FAT_GEOMETRY {
  FatType Type = FatType::Fat12;
  uint32_t BytesPerSector = 0;
  uint32_t SectorsPerCluster = 0;
  uint32_t BytesPerCluster = 0;
  uint32_t ReservedSectors = 0;
  uint32_t FatCount = 0;
  uint32_t SectorsPerFat = 0;
  uint32_t RootEntryCount = 0; // the fixed root of FAT12/16; 0 on FAT32
  uint64_t TotalSectors = 0;
  uint32_t ClusterCount = 0; // data clusters, numbered 2 .. ClusterCount + 1
  uint64_t FatOffset = 0;    // bytes from the volume start to the first FAT
  uint64_t RootDirOffset = 0;
  uint64_t DataOffset = 0; // where cluster 2 starts
  uint32_t RootCluster = 0;
  uint32_t FsInfoSector = 0;     // 0 when the volume has none
  uint32_t BackupBootSector = 0; // 0 when the volume has none
  // FAT32 may switch mirroring off and name the one FAT in use.
  bool Mirrored = true;
  uint32_t ActiveFat = 0;
  // Where the BPB keeps its copy of the label, 0 when it has no extended boot record.
  uint32_t LabelOffset = 0;
  uint8_t BpbLabel[FAT_LABEL_BYTES] = {};

  uint64_t FatBytes() const { return uint64_t(SectorsPerFat) * BytesPerSector; }
  uint64_t ClusterOffset(uint32_t Cluster) const {
    return DataOffset + uint64_t(Cluster - FAT_FIRST_CLUSTER) * BytesPerCluster;
  }
  bool ValidCluster(uint32_t Cluster) const {
    return Cluster >= FAT_FIRST_CLUSTER && Cluster - FAT_FIRST_CLUSTER < ClusterCount;
  }
};

// Parses the first 512 bytes of a volume of DiskSize bytes.
// EFI_SUCCESS; EFI_UNSUPPORTED when the sector does not look like a FAT boot sector at all (no jump,
// no 0x55AA, bytes per sector or sectors per cluster not a power of two in range), so other file
// systems may claim the volume; EFI_VOLUME_CORRUPTED when it claims FAT but the geometry is impossible
// (no reserved sector, no FAT, a FAT too small for the clusters, regions outside the disk, FAT32 fields
// out of range, a BPB layout that disagrees with the type the cluster count gives).
[[nodiscard]] EFI_STATUS ParseFatBpb(std::span<const uint8_t> BootSector, uint64_t DiskSize, FAT_GEOMETRY &Geometry);

struct FAT_FSINFO {
  uint32_t FreeCount = 0xFFFFFFFF; // 0xFFFFFFFF: unknown
  uint32_t NextFree = 0xFFFFFFFF;
};
constexpr uint32_t FSINFO_FREE_COUNT_OFFSET = 488;

// False when the sector lacks any of the three FSInfo signatures.
bool ParseFsInfo(std::span<const uint8_t> Sector, FAT_FSINFO &Info);

} // namespace qv::host
