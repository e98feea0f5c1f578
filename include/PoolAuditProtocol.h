// Test-only: the emulator's pool audit. A buffer marked through this protocol is checked when it is
// freed; one that still holds non-zero bytes is reported with its size and that count, never its
// contents. Only the emulator installs it; on real firmware it is absent and marking does nothing.
#pragma once

#include "uefi/Uefi.h"

struct QV_POOL_AUDIT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x5a0e5b61, 0x2f4d, 0x4c8e, {0x9a, 0x3b, 0x71, 0x0d, 0xc4, 0x52, 0xe8, 0x19}};
  // Buffer is a pool allocation of at least Size bytes that must be zero when it is freed. Marking a
  // buffer again replaces the size. EFI_INVALID_PARAMETER for a null buffer or one the pool did not
  // give out.
  EFI_STATUS(EFIAPI *MarkSecret)(VOID *Buffer, UINTN Size);
};
static_assert(sizeof(QV_POOL_AUDIT_PROTOCOL) == 8);
