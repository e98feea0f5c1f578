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
