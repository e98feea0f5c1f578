// The one call of the security settings service this driver makes: the password record lookup.
// Only the slots before it are declared, as untyped pointers, to place it.
#pragma once

#include "uefi/Uefi.h"

// One account record as the service returns it; several lie back to back.
constexpr UINTN QV_PASSWORD_RECORD_SIZE = 188;

struct SECURITY_SETTINGS_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xdc6fb3a7, 0x45c9, 0x6444, {0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b}};
  VOID *Slots0To6[7];
  // Size in: the bytes at Records; out: the bytes written, or needed with EFI_BUFFER_TOO_SMALL.
  //   EFI_SUCCESS            *Count records written.
  //   EFI_NOT_FOUND          no such account.
  //   EFI_BUFFER_TOO_SMALL   *Size is what the records need.
  EFI_STATUS(EFIAPI *GetPasswordRecord)
  (const CHAR16 *Name, const CHAR16 *Owner, UINTN *Size, VOID *Records, UINT64 *Count);
};
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, GetPasswordRecord) == 7 * 8);
