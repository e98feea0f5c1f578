// UEFI variables through the cached runtime services (gRT).
#pragma once

#include "uefi/SystemTable.h"

// Reads a variable into a new pool buffer; with a PoolPtr<VOID> Owner pass Owner.Receive() as Value.
// Size (optional) receives its size in bytes. Out-parameters are written only on success.
//   EFI_SUCCESS            *Value (caller frees) and *Size written.
//   EFI_INVALID_PARAMETER  Name, Guid or Value null.
//   EFI_NOT_READY          the runtime services are not cached yet.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   EFI_BUFFER_TOO_SMALL   the variable kept growing while it was being read.
//   anything else          GetVariable's own status (EFI_NOT_FOUND, EFI_DEVICE_ERROR, ...).
[[nodiscard]] EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
// GetVariable2 in the EFI global variable namespace (BootOrder, PlatformLang, ...).
[[nodiscard]] EFI_STATUS GetEfiGlobalVariable2(const CHAR16 *Name, VOID **Value, UINTN *Size);
// Deletes a variable by writing it with size 0.
//   EFI_SUCCESS            deleted, or there was no such variable.
//   EFI_INVALID_PARAMETER  Name or Guid null.
//   EFI_NOT_READY          the runtime services are not cached yet.
//   anything else          SetVariable's own status (EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION, ...).
[[nodiscard]] EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid);
