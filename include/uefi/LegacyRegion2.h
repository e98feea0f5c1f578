// Legacy Region 2 protocol (PI 1.8): decoding and write protection of the 0xC0000-0xFFFFF
// shadow RAM a compatibility BIOS lives in.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

enum EFI_LEGACY_REGION_ATTRIBUTE : UINT32 {
  LegacyRegionDecoded,
  LegacyRegionNotDecoded,
  LegacyRegionWriteEnabled,
  LegacyRegionWriteDisabled,
  LegacyRegionBootLocked,
  LegacyRegionNotLocked,
};

struct EFI_LEGACY_REGION_DESCRIPTOR {
  UINT32 Start;
  UINT32 Length;
  EFI_LEGACY_REGION_ATTRIBUTE Attribute;
  UINT32 Granularity;
};
static_assert(offsetof(EFI_LEGACY_REGION_DESCRIPTOR, Attribute) == 8);
static_assert(sizeof(EFI_LEGACY_REGION_DESCRIPTOR) == 16);

// Each call works on whole granules: *Granularity returns the block size that the change was
// rounded to. A range outside 0xC0000-0xFFFFF is EFI_INVALID_PARAMETER.
struct EFI_LEGACY_REGION2_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x70101eaf, 0x0085, 0x440c, {0xb3, 0x56, 0x8e, 0xe3, 0x6f, 0xef, 0x24, 0xf0}};
  EFI_STATUS(EFIAPI *Decode)
  (EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity, BOOLEAN *On);
  EFI_STATUS(EFIAPI *Lock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS(EFIAPI *BootLock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS(EFIAPI *Unlock)(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  // The buffer belongs to the protocol and stays valid until the next GetInfo.
  EFI_STATUS(EFIAPI *GetInfo)
  (EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 *DescriptorCount, EFI_LEGACY_REGION_DESCRIPTOR **Descriptor);
};
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, Lock) == 8);
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, BootLock) == 16);
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, Unlock) == 24);
static_assert(offsetof(EFI_LEGACY_REGION2_PROTOCOL, GetInfo) == 32);
static_assert(sizeof(EFI_LEGACY_REGION2_PROTOCOL) == 40);

constexpr UINT32 LEGACY_REGION_START = 0xC0000;
constexpr UINT32 LEGACY_REGION_END = 0x100000; // exclusive
