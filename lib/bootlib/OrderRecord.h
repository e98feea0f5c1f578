// Pure operations on the maker's order records (QV_UefiBootOrder, QV_LegacyBootOrder) and the
// ordering key that places a load option in BootOrder.
#pragma once

#include "BootOrderRecords.h"
#include "bootlib/LoadOption.h"

// Ordering keys beyond any list index (lists hold at most 25 entries, so listed keys stay below 50).
constexpr UINTN QV_ORDER_KEY_LEGACY_UNLISTED = 99;
constexpr UINTN QV_ORDER_KEY_UEFI_UNLISTED = 100;

// Checks the bytes of an order variable.
//   EFI_SUCCESS            *Record written.
//   EFI_INVALID_PARAMETER  Bytes or Record null, Size is not 104, or Count is above 25.
[[nodiscard]] EFI_STATUS ValidateOrderRecord(const VOID *Bytes, UINTN Size, QV_ORDER_RECORD *Record);

// Applies the setup browser's pending reordering of In: Items and Enabled follow Position, and
// Position becomes 1..Count followed by zeros. Out may be In. *Changed tells whether the first
// Count Items moved (Enabled alone does not count).
//   EFI_SUCCESS            *Out and *Changed written.
//   EFI_INVALID_PARAMETER  an argument is null, Count is above 25, or Position[0..Count) is not a
//                          permutation of 1..Count (a corrupt answer must not scramble the list).
[[nodiscard]] EFI_STATUS ApplyPendingReordering(const QV_ORDER_RECORD *In, QV_ORDER_RECORD *Out, BOOLEAN *Changed);

// Takes the first entry for Number out of Record, keeping Position a consistent permutation.
//   EFI_SUCCESS            the entry was removed.
//   EFI_INVALID_PARAMETER  Record null or its Count above 25; nothing changed.
//   EFI_NOT_FOUND          Number is not among the first Count Items; nothing changed.
[[nodiscard]] EFI_STATUS RemoveOrderRecordEntry(QV_ORDER_RECORD *Record, UINT16 Number);

// Index of Number among the first Count Items; -1 when absent or Record is null.
INTN FindOrderRecordEntry(const QV_ORDER_RECORD *Record, UINT16 Number);

// Where Option sorts in BootOrder: listed UEFI options by list place, then listed legacy options,
// then unlisted legacy options (99), then unlisted UEFI options (100). A null list stands for one
// that could not be read; a null Option sorts as 99.
UINTN GetOrderingKey(const QV_LOAD_OPTION *Option, const QV_ORDER_RECORD *UefiList, const QV_ORDER_RECORD *LegacyList);
