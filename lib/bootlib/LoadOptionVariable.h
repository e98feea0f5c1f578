// Boot#### and Driver#### variables: reading, writing, adding and backing up load options, kept in
// step with BootOrder / DriverOrder. Every option written carries the maker's option tag.
#pragma once

#include "bootlib/LoadOption.h"

// Size query, pool allocation and read; null and *Size 0 on any failure (Size may be null).
VOID *GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size);

// Reads, validates and fills a record; number and type come from the name.
//   EFI_SUCCESS            *Option written; the caller frees it with FreeLoadOption.
//   EFI_INVALID_PARAMETER  Name, Option or Guid null, or the variable is malformed.
//   EFI_NOT_FOUND          the variable cannot be read.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
[[nodiscard]] EFI_STATUS ReadLoadOption(const CHAR16 *Name, QV_LOAD_OPTION *Option, const EFI_GUID *Guid);
// Zeroes *Option and reads Boot#### (EFI global namespace). Returns as ReadLoadOption.
[[nodiscard]] EFI_STATUS ReadBootOption(UINT16 Number, QV_LOAD_OPTION *Option);
// Writes Boot#### or Driver#### with attributes 0x7; sets TagSignature on success.
//   EFI_INVALID_PARAMETER  Option or FilePath null, FilePath malformed, OptionType above 1, or the
//                          number unassigned (above 0xFFFF).
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS WriteLoadOption(QV_LOAD_OPTION *Option);
// Gives an unassigned option a free number, inserts it into the order at Position and writes the
// option; a failed write takes the number out of the order again and leaves the option unassigned.
//   EFI_SUCCESS            written; Option->OptionNumber holds the number.
//   EFI_INVALID_PARAMETER  Option null, OptionType above 1, or the number above 0xFFFF.
//   anything else          the status of FindFreeOptionNumber, InsertOptionNumber or WriteLoadOption.
[[nodiscard]] EFI_STATUS AddLoadOption(QV_LOAD_OPTION *Option, UINTN Position);
// Every readable option of BootOrder, in order; numbers without a readable option leave BootOrder.
// Null and *Count 0 when BootOrder cannot be read, no option is readable, or the pool is exhausted.
// The caller frees the array with FreeLoadOptions.
QV_LOAD_OPTION *GetAllBootOptions(UINTN *Count);
// Copies the data of Boot#### unchanged to "Boot%08X" (BackupNumber) in the QV vendor namespace.
//   EFI_SUCCESS            copied.
//   EFI_INVALID_PARAMETER  BackupNumber above 0xFFFFFFFF.
//   EFI_NOT_FOUND          Boot#### cannot be read.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS BackupBootOption(UINT16 Number, UINT64 BackupNumber);
