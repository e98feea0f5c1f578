// The platform's name for a boot device, installed on the device's handle by other firmware.
#pragma once

#include "uefi/Uefi.h"

// The interface is the name itself: a CHAR16 string that starts at the interface pointer. Readers
// cannot trust it to be terminated, so they bound how far they scan (QV_DEVICE_NAME_MAX_SCAN).
struct DEVICE_NAME_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xd5937f45, 0x40a6, 0x4a0e, {0x88, 0xe3, 0xf6, 0xf2, 0x43, 0x22, 0x83, 0xe6}};
  CHAR16 Name[1];
};
static_assert(sizeof(DEVICE_NAME_PROTOCOL) == 2);
static_assert(offsetof(DEVICE_NAME_PROTOCOL, Name) == 0);

// Characters of a device name read at most, terminator or not.
constexpr UINTN QV_DEVICE_NAME_MAX_SCAN = 256;
