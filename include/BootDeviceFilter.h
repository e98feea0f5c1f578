// The platform's boot device filter: other firmware's say on which devices may become boot
// candidates. Only its first function is called.
#pragma once

#include "uefi/Uefi.h"

struct BOOT_DEVICE_FILTER_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xd37aa5ca, 0x8040, 0x46cc, {0x83, 0xad, 0x57, 0x98, 0x89, 0x59, 0xca, 0x6e}};
  // Whether the device at DevicePath may be booted. Only EFI_SUCCESS with *Allow FALSE refuses it;
  // any other status, or *Allow TRUE, keeps it.
  EFI_STATUS(EFIAPI *CheckDevice)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN *Allow);
};
static_assert(offsetof(BOOT_DEVICE_FILTER_PROTOCOL, CheckDevice) == 0);
static_assert(sizeof(BOOT_DEVICE_FILTER_PROTOCOL) == 8);
