// The BDS architectural protocol: the DXE core hands the machine to it once dispatch is done.
#pragma once

#include "uefi/Guid.h"
#include "uefi/Status.h"

struct EFI_BDS_ARCH_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x665e3ff6, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
  VOID(EFIAPI *Entry)(EFI_BDS_ARCH_PROTOCOL *This);
};
static_assert(sizeof(EFI_BDS_ARCH_PROTOCOL) == 8);
