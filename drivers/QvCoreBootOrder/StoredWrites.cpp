// Writes compared with what is stored first. A full boot of an unchanged machine must write nothing,
// and each NV write wears the flash; so every variable the passes keep is written only when its
// bytes change.
#include "UefiPass.h"
#include "bootlib/BootOrderRebuild.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

BOOLEAN StoredEquals(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Size, const VOID *Data) {
  UINTN StoredSize = 0;
  PoolPtr<VOID> Stored(GetVariableAlloc(Name, Guid, &StoredSize));
  return Stored && StoredSize == Size && CompareMem(Stored.Get(), Data, Size) == 0;
}

} // namespace

EFI_STATUS SetVariableIfChanged(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                const VOID *Data, BOOLEAN *Written) {
  if (gRT == nullptr) return EFI_NOT_READY;
  BOOLEAN Changed = !StoredEquals(Name, Guid, Size, Data);
  if (Changed) RETURN_IF_ERROR(gRT->SetVariable(Name, Guid, Attributes, Size, const_cast<VOID *>(Data)));
  if (Written != nullptr) *Written = Changed;
  return EFI_SUCCESS;
}

EFI_STATUS WriteOrderRecordIfChanged(const CHAR16 *Name, const QV_ORDER_RECORD *Record, BOOLEAN *Written) {
  if (Name == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  return SetVariableIfChanged(Name, &gQvVendorGuid, QV_VARIABLE_ATTRIBUTES, sizeof(*Record), Record, Written);
}

// The order RebuildBootOrder makes, written only when it differs from the stored BootOrder.
EFI_STATUS RebuildBootOrderIfChanged() {
  STORED_OPTIONS All;
  All.Reload();
  if (All.Options == nullptr) return EFI_NOT_FOUND;
  QV_ORDER_RECORD Uefi;
  QV_ORDER_RECORD Legacy;
  BOOLEAN HaveUefi = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Uefi));
  BOOLEAN HaveLegacy = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &Legacy));
  SortLoadOptionsByOrderingKey(All.Options, All.Count, HaveUefi ? &Uefi : nullptr, HaveLegacy ? &Legacy : nullptr);
  PoolPtr<UINT8> Order(static_cast<UINT8 *>(AllocatePool(All.Count * sizeof(UINT16))));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < All.Count; ++Index) {
    Order.Get()[Index * 2] = (UINT8)All.Options[Index].OptionNumber;
    Order.Get()[Index * 2 + 1] = (UINT8)(All.Options[Index].OptionNumber >> 8);
  }
  return SetVariableIfChanged(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES,
                              All.Count * sizeof(UINT16), Order.Get(), nullptr);
}
