// Names of the load option variables, built and read back.
#pragma once

#include "uefi/Uefi.h"

enum QV_OPTION_NAME_KIND : UINT8 {
  QvOptionNameBoot,       // "Boot%04X", EFI global namespace
  QvOptionNameDriver,     // "Driver%04X", EFI global namespace
  QvOptionNameBootBackup, // "Boot%08x", the backup copy in the QV vendor namespace (lower-case digits)
};

// Longest name, "Driver" + 4 digits or "Boot" + 8 digits, with its terminator.
constexpr UINTN QV_OPTION_NAME_LENGTH = 13;

// Writes the variable name for Number: upper-case hex for Boot#### and Driver####, lower-case for
// the backup copies.
//   EFI_SUCCESS            Name written and terminated.
//   EFI_INVALID_PARAMETER  Kind unknown, or Number has more digits than the name takes.
[[nodiscard]] EFI_STATUS BuildOptionVariableName(QV_OPTION_NAME_KIND Kind, UINT64 Number,
                                                 CHAR16 (&Name)[QV_OPTION_NAME_LENGTH]);

// The option number and type a load option variable name stands for: a name starting with 'B' is a
// boot option numbered by the four characters after "Boot", any other a driver option numbered by
// the four after "Driver". Only '0'-'9' and 'A'-'F' count as digits, anything else (the terminator
// of a short name included) as 0; nothing past the terminator is read.
//   EFI_SUCCESS            *Number and *OptionType written.
//   EFI_INVALID_PARAMETER  an argument is null.
[[nodiscard]] EFI_STATUS ParseOptionVariableName(const CHAR16 *Name, UINT16 *Number, UINT32 *OptionType);
