// Partition information protocol (UEFI 2.10), the partition records it carries, and the GUID firmware
// installs on EFI system partitions.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// GPT partition type of an EFI system partition; installed with a NULL interface on its child handle.
constexpr EFI_GUID gEfiPartTypeSystemPartGuid = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};

// Records as they lie on disk, so nothing in them is aligned.
#pragma pack(push, 1)

// One slot of the legacy MBR partition table (or of an EBR).
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator; // 0x80: active
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator; // partition type: 0xEE protective GPT, 0xEF EFI system, ...
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4]; // little-endian, unaligned in the sector
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
static_assert(offsetof(MBR_PARTITION_RECORD, OSIndicator) == 4);
static_assert(offsetof(MBR_PARTITION_RECORD, StartingLBA) == 8);
static_assert(offsetof(MBR_PARTITION_RECORD, SizeInLBA) == 12);

// One GPT partition entry (the first 128 bytes, whatever the table's entry size).
struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA; // inclusive
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);
static_assert(offsetof(EFI_PARTITION_ENTRY, StartingLBA) == 32);
static_assert(offsetof(EFI_PARTITION_ENTRY, Attributes) == 48);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);

constexpr UINT32 EFI_PARTITION_INFO_PROTOCOL_REVISION = 0x0001000;
constexpr UINT32 PARTITION_TYPE_OTHER = 0x00; // e.g. an El Torito image: Info is all zeros
constexpr UINT32 PARTITION_TYPE_MBR = 0x01;
constexpr UINT32 PARTITION_TYPE_GPT = 0x02;

struct EFI_PARTITION_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x8cf2f62c, 0xbc9b, 0x4821, {0x80, 0x8d, 0xec, 0x9e, 0xc4, 0x21, 0xa1, 0xa0}};
  UINT32 Revision;
  UINT32 Type;
  // 1 when the partition is an EFI system partition.
  UINT8 System;
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Type) == 4);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, System) == 8);
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, Info) == 16);

#pragma pack(pop)
