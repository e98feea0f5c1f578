// The texts the last full boot saved for the next fast boot: the list display texts and the disk maps.
#pragma once

#include "kit/Memory.h"
#include "uefi/Uefi.h"

// Reads a saved text of the QV vendor namespace. It is passed on as NUL-terminated text, so only a
// variable of even size, at least one character, whose last character is NUL, counts.
//   EFI_SUCCESS            *Text owns the text, *Size its bytes (terminator included).
//   EFI_COMPROMISED_DATA   the variable is there but is no such text.
//   anything else          GetVariable2's status.
[[nodiscard]] EFI_STATUS ReadSavedText(const CHAR16 *Name, PoolPtr<CHAR16> *Text, UINTN *Size);
