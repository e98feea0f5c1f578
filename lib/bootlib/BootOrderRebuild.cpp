/*
 * Sorts the stored boot options by ordering key and writes their numbers back as BootOrder.
 * RebuildBootOrder loads the options into an array that frees itself, reads the two order records
 * and passes everything to the sort. The sorted numbers are packed into bytes and compared with
 * the stored variable before anything is written. An order record that cannot be read does not end
 * the rebuild; the sort receives null for it.
 */
#include "bootlib/BootOrderRebuild.h"

#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

// Frees the array on every return.
struct OPTION_ARRAY {
  QV_LOAD_OPTION *Options = nullptr;
  UINTN Count = 0;
  ~OPTION_ARRAY() {
    if (Options != nullptr) (void)FreeLoadOptions(Options, Count);
  }
};

} // namespace

VOID SortLoadOptionsByOrderingKey(QV_LOAD_OPTION *Options, UINTN Count, const QV_ORDER_RECORD *UefiList,
                                  const QV_ORDER_RECORD *LegacyList) {
  if (Options == nullptr) return;
  // Insertion sort: stable, and BootOrder is short.
  for (UINTN Index = 1; Index < Count; ++Index) {
    QV_LOAD_OPTION Moving = Options[Index];
    UINTN MovingKey = GetOrderingKey(&Moving, UefiList, LegacyList);
    UINTN Place = Index;
    // The strict comparison keeps equal keys in their old order. With keys 5, 2, 5 the 2 moves
    // ahead of the first 5, while the last 5 stays behind it.
    while (Place > 0 && GetOrderingKey(&Options[Place - 1], UefiList, LegacyList) > MovingKey) {
      Options[Place] = Options[Place - 1];
      --Place;
    }
    Options[Place] = Moving;
  }
}

EFI_STATUS RebuildBootOrder() {
  OPTION_ARRAY All;
  All.Options = GetAllBootOptions(&All.Count);
  if (All.Options == nullptr) return EFI_NOT_FOUND;
  QV_ORDER_RECORD Uefi;
  QV_ORDER_RECORD Legacy;
  BOOLEAN HaveUefi = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Uefi));
  BOOLEAN HaveLegacy = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &Legacy));
  SortLoadOptionsByOrderingKey(All.Options, All.Count, HaveUefi ? &Uefi : nullptr, HaveLegacy ? &Legacy : nullptr);

  PoolPtr<UINT8> Order(static_cast<UINT8 *>(AllocatePool(All.Count * 2)));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < All.Count; ++Index) {
    // Low byte first, as BootOrder stores its 16-bit numbers: option 0x0102 becomes the bytes 02
    // 01.
    Order.Get()[Index * 2] = (UINT8)All.Options[Index].OptionNumber;
    Order.Get()[Index * 2 + 1] = (UINT8)(All.Options[Index].OptionNumber >> 8);
  }
  if (gRT == nullptr) return EFI_NOT_READY;
  // Every full boot rebuilds BootOrder; rewriting the bytes it already holds would cost a flash write
  // on each boot of an unchanged machine.
  UINTN StoredSize = 0;
  PoolPtr<VOID> Stored(GetVariableAlloc(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, &StoredSize));
  // Sizes are compared first, so CompareMem stays inside both buffers.
  if (Stored && StoredSize == All.Count * 2 && CompareMem(Stored.Get(), Order.Get(), StoredSize) == 0)
    return EFI_SUCCESS;
  return gRT->SetVariable(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, All.Count * 2,
                          Order.Get());
}
