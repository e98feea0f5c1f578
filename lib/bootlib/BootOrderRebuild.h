// BootOrder rebuilt from the stored boot options by their ordering key.
#pragma once

#include "BootOrderRecords.h"
#include "bootlib/LoadOption.h"

// Sorts Options stably by ordering key against the two lists (null = could not be read).
VOID SortLoadOptionsByOrderingKey(QV_LOAD_OPTION *Options, UINTN Count, const QV_ORDER_RECORD *UefiList,
                                  const QV_ORDER_RECORD *LegacyList);

// Loads every boot option (GetAllBootOptions), sorts them stably by ordering key against
// QV_UefiBootOrder and QV_LegacyBootOrder, and writes BootOrder with attributes 0x7 unless it
// already holds exactly these bytes.
//   EFI_SUCCESS            BootOrder holds the sorted order.
//   EFI_NOT_FOUND          no boot option can be read; BootOrder is left as GetAllBootOptions left it.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS RebuildBootOrder();
