// The host platform's record of a boot, offered to the platform services stand-in: each call becomes
// one entry of the boot's event list. Real firmware has no such protocol.
#pragma once

#include "uefi/Uefi.h"

struct QV_PLATFORM_TRACE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xe133ae0c, 0x1dce, 0x402c, {0x9f, 0xf9, 0x22, 0xe8, 0x2a, 0x44, 0x10, 0xcc}};
  // Name is a short ASCII word naming what happened ("Installed", "FeatureQuery"); Detail is the
  // text that goes with it and may be null or empty.
  VOID(EFIAPI *Record)(const CHAR8 *Name, const CHAR16 *Detail);
};
static_assert(sizeof(QV_PLATFORM_TRACE_PROTOCOL) == 8);
