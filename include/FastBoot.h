// The fast-path decision's inputs: the full-boot marker, the fast boot flag in CMOS, and the
// platform's fast boot query.
#pragma once

#include "uefi/Uefi.h"

// Installed with a NULL interface by any driver that wants this boot to take the full path; only its
// presence counts.
constexpr EFI_GUID gQvFullBootMarkerGuid = {
    0x43b3c11f, 0x2b67, 0x4261, {0xae, 0x45, 0x7b, 0x81, 0xd2, 0x31, 0x00, 0x67}};

// Extended-bank CMOS byte whose bit 0 the fast boot driver sets while fast boot is armed.
constexpr UINT8 QV_CMOS_FAST_BOOT_FLAG = 0x6B;
constexpr UINT8 QV_CMOS_FAST_BOOT_FLAG_BIT = 0x01;

// The platform's answer whether fast boot is allowed. The caller presets Value to
// QV_FAST_BOOT_QUERY_PRESET; EFI_SUCCESS with Value rewritten to QV_FAST_BOOT_ALLOWED allows it.
struct FAST_BOOT_QUERY_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xeaf1359e, 0x6c1e, 0x4d1d, {0xaa, 0x77, 0x79, 0x6d, 0xdc, 0x88, 0x27, 0xd9}};
  EFI_STATUS(EFIAPI *Query)(UINT32 *Value);
};
static_assert(sizeof(FAST_BOOT_QUERY_PROTOCOL) == 8);

constexpr UINT32 QV_FAST_BOOT_QUERY_PRESET = 5;
constexpr UINT32 QV_FAST_BOOT_ALLOWED = 1;

// Installed by the fast boot driver, on a handle of its own, only when this boot takes the fast path.
struct FAST_BOOT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x74a06bc3, 0x0869, 0x4a5e, {0xab, 0x54, 0xd2, 0xc2, 0x13, 0x48, 0x3b, 0x16}};
  // Boots the internal fixed disks of the maker's lists in list order; returns only when none booted.
  VOID(EFIAPI *BootInternalDisks)(VOID);
  // The shared fast-path test, as this boot stands now.
  BOOLEAN(EFIAPI *IsFastPath)(VOID);
};
static_assert(sizeof(FAST_BOOT_PROTOCOL) == 16);
static_assert(offsetof(FAST_BOOT_PROTOCOL, IsFastPath) == 8);

// The fast-path test's result when the fast boot driver wrote it (1 fast, 0 full): one byte, BS|RT.
inline constexpr CHAR16 QV_FAST_BOOT_STATUS_NAME[] = u"FastBootStatus";
constexpr EFI_GUID gQvFastBootStatusGuid = {
    0x15c1b9f9, 0xc24f, 0x4586, {0x9b, 0xe8, 0xf8, 0xfb, 0x57, 0xb1, 0x47, 0x08}};

// Signalled by the platform when it may be told which SATA port to bring up.
constexpr EFI_GUID gQvBootPhaseSignalProtocolGuid = {
    0x769ecfd6, 0xaa42, 0x4de4, {0x84, 0x1c, 0xe7, 0x74, 0xb7, 0x9d, 0x55, 0xbd}};

// The platform's SATA port mask (one bit per port to bring up), a plain PCD token.
constexpr UINTN QV_PCD_SATA_PORT_MASK_TOKEN = 0x159;
