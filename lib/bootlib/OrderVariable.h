// The order variables: BootOrder and DriverOrder (EFI global namespace) and the maker's order
// records (QV vendor namespace), read and written through the cached runtime services.
#pragma once

#include "BootOrderRecords.h"

// Reads QV_UefiBootOrder or QV_LegacyBootOrder whole.
//   EFI_SUCCESS            *Record written.
//   EFI_INVALID_PARAMETER  an argument is null, or the variable is not a valid 104-byte record.
//   EFI_NOT_READY          the runtime services are not cached.
//   anything else          GetVariable's status (EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL for a longer variable, ...).
[[nodiscard]] EFI_STATUS ReadOrderRecord(const CHAR16 *Name, QV_ORDER_RECORD *Record);
// Writes the record whole with attributes 0x7.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_NOT_READY          the runtime services are not cached.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS WriteOrderRecord(const CHAR16 *Name, const QV_ORDER_RECORD *Record);

// Lowest number not in the order variable, not BootNext (for BootOrder), and whose Boot####
// (Driver####) does not exist, so that an option only missing from the order is never overwritten;
// a missing order variable counts as empty.
//   EFI_SUCCESS            *Number written.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_OUT_OF_RESOURCES   every number is taken, or the pool is exhausted.
[[nodiscard]] EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *Number);
// Inserts Number at min(Position, count) and writes the order with attributes 0x7.
//   EFI_SUCCESS            written.
//   EFI_INVALID_PARAMETER  OrderName null.
//   EFI_ALREADY_STARTED    Number is already in the order; nothing written.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS InsertOptionNumber(const CHAR16 *OrderName, UINT16 Number, UINTN Position);
// Removes the first occurrence of Number from the order; for BootOrder also from QV_UefiBootOrder
// when that record can be read and lists the number.
//   EFI_SUCCESS            the order was written without Number.
//   EFI_INVALID_PARAMETER  OrderName null.
//   EFI_NOT_FOUND          the order cannot be read or does not hold Number.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          SetVariable's status for the order.
[[nodiscard]] EFI_STATUS RemoveOptionNumber(const CHAR16 *OrderName, UINT16 Number);
// RemoveOptionNumber on BootOrder (type 0) or DriverOrder (type 1).
//   EFI_INVALID_PARAMETER  Number above 0xFFFF, or OptionType above 1.
//   anything else          RemoveOptionNumber's status.
[[nodiscard]] EFI_STATUS DeleteOrderEntry(UINT64 Number, UINT32 OptionType);

// The order variable of an option type; null for an invalid type.
const CHAR16 *OrderVariableName(UINT32 OptionType);
