// Pure readers of IFR opcode streams (a form package's contents): scope balance, and the span
// between two labels that HiiUpdateForm replaces.
#pragma once

#include "uefi/Ifr.h"
#include "uefi/Status.h"

// Checks that OpCodes[0..Size) is a sequence of whole opcodes (each Length >= 2, none running past
// the end) whose scopes all close, and no END closes a scope that is not open.
//   EFI_SUCCESS            balanced.
//   EFI_INVALID_PARAMETER  OpCodes null with Size > 0, or malformed.
[[nodiscard]] EFI_STATUS IfrCheckOpCodes(const UINT8 *OpCodes, UINTN Size);

// True when the opcode at OpCode (Length bytes available) is a label; *Number receives its number.
BOOLEAN IfrIsLabel(const UINT8 *OpCode, UINTN Length, UINT16 *Number);

// Finds, in a whole form package (header included), inside form FormId of the form set FormSetGuid
// (null: the first form set that has FormId), the label StartLabel and the opcodes after it up to
// the label EndLabel at the same scope level, or, with EndLabel null, up to the END of the scope that
// holds the start label. Offsets are from the start of the package.
//   EFI_SUCCESS            *Offset (just after the start label) and *Length (bytes to replace) written.
//   EFI_NOT_FOUND          no such form set, form, start label, or end label.
//   EFI_INVALID_PARAMETER  a null argument, not a form package, a header length other than Size,
//                          or unbalanced opcodes.
[[nodiscard]] EFI_STATUS IfrFindLabelRange(const UINT8 *Package, UINTN Size, const EFI_GUID *FormSetGuid,
                                           EFI_FORM_ID FormId, UINT16 StartLabel, const UINT16 *EndLabel, UINTN *Offset,
                                           UINTN *Length);
