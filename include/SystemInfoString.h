// The platform's numbered text slots shown on the setup information pages.
#pragma once

#include "uefi/Uefi.h"

struct SYSTEM_INFO_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x4c55150b, 0x5245, 0x4f24, {0xae, 0x9e, 0x9c, 0xea, 0x02, 0x55, 0xf9, 0x86}};
  // EFI_SUCCESS means the slot's text was replaced.
  EFI_STATUS(EFIAPI *SetSlotString)(UINTN Slot, CHAR16 *Text);
};
static_assert(sizeof(SYSTEM_INFO_STRING_PROTOCOL) == 8);

constexpr UINTN QV_SLOT_LEGACY_BOOT_LIST = 123;
constexpr UINTN QV_SLOT_UEFI_BOOT_LIST = 124;
constexpr UINTN QV_SLOT_BUILD_NUMBER = 126;
