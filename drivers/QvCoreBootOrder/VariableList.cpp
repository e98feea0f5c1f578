// Entry step 5: the record naming the two list variables, for other firmware that keeps them (for
// example across a firmware update). Every piece comes from pool and is never freed.
#include "BootOrderCore.h"
#include "BootTriggers.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/String.h"

namespace {

// Both copies stay in local owners until each allocation has succeeded, so a failure leaves Entry
// as it was and holding no memory.
EFI_STATUS FillEntry(BOOT_ORDER_VARIABLE_ENTRY *Entry, const CHAR16 *Name) {
  PoolPtr<EFI_GUID> Guid(static_cast<EFI_GUID *>(AllocatePool(sizeof(EFI_GUID))));
  PoolPtr<CHAR16> Copy = StrDuplicate(Name);
  if (!Guid || !Copy) return EFI_OUT_OF_RESOURCES;
  *Guid.Get() = gQvVendorGuid;
  Entry->VendorGuid = Guid.Release();
  Entry->Name = Copy.Release();
  return EFI_SUCCESS;
}

// Frees only what the entry points to. The entry itself is a slot in the shared array, which is
// released separately.
VOID FreeEntry(BOOT_ORDER_VARIABLE_ENTRY *Entry) {
  if (Entry->VendorGuid != nullptr) FreePool(Entry->VendorGuid);
  if (Entry->Name != nullptr) FreePool(Entry->Name);
}

// The record with its entries, or an error with nothing left allocated.
EFI_STATUS BuildVariableList(BOOT_ORDER_VARIABLE_LIST_PROTOCOL **List) {
  PoolPtr<BOOT_ORDER_VARIABLE_LIST_PROTOCOL> Record(
      static_cast<BOOT_ORDER_VARIABLE_LIST_PROTOCOL *>(AllocateZeroPool(sizeof(BOOT_ORDER_VARIABLE_LIST_PROTOCOL))));
  // One block holds both entries, 2 x 16 = 32 bytes, so a single FreePool later releases the
  // array.
  PoolPtr<BOOT_ORDER_VARIABLE_ENTRY> Entries(static_cast<BOOT_ORDER_VARIABLE_ENTRY *>(
      AllocateZeroPool(QV_BOOT_ORDER_VARIABLE_COUNT * sizeof(BOOT_ORDER_VARIABLE_ENTRY))));
  if (!Record || !Entries) return EFI_OUT_OF_RESOURCES;
  const CHAR16 *const Names[QV_BOOT_ORDER_VARIABLE_COUNT] = {QV_UEFI_BOOT_ORDER_NAME, QV_LEGACY_BOOT_ORDER_NAME};
  for (UINTN Index = 0; Index < QV_BOOT_ORDER_VARIABLE_COUNT; ++Index) {
    if (!EFI_ERROR(FillEntry(&Entries.Get()[Index], Names[Index]))) continue;
    // The failed entry kept nothing, so only earlier ones are undone: a failure at Index 1 frees
    // entry 0, one at Index 0 frees none. The array's owner would not free the copies its entries
    // point to.
    for (UINTN Filled = 0; Filled < Index; ++Filled)
      FreeEntry(&Entries.Get()[Filled]);
    return EFI_OUT_OF_RESOURCES;
  }
  Record.Get()->Count = QV_BOOT_ORDER_VARIABLE_COUNT;
  Record.Get()->Entries = Entries.Release();
  *List = Record.Release();
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS PublishVariableList() {
  if (IsProtocolPresent(&gQvNoVariableListGuid)) return EFI_ACCESS_DENIED;
  FEATURE_QUERY_PROTOCOL *Query = mBootOrderCore.FeatureQuery;
  if (Query == nullptr) return EFI_NOT_FOUND;
  if (!Query->IsFeatureEnabled(QV_FEATURE_VARIABLE_LIST, 0, 0)) return EFI_UNSUPPORTED;
  BOOT_ORDER_VARIABLE_LIST_PROTOCOL *List = nullptr;
  RETURN_IF_ERROR(BuildVariableList(&List));
  // A null handle makes the install create a new one for the record.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &BOOT_ORDER_VARIABLE_LIST_PROTOCOL::Guid, List, nullptr);
  if (EFI_ERROR(Status)) {
    // The copies go first, then the array, then the record, because each is reached through the
    // next. The two fixed indexes must match QV_BOOT_ORDER_VARIABLE_COUNT.
    FreeEntry(&List->Entries[0]);
    FreeEntry(&List->Entries[1]);
    FreePool(List->Entries);
    FreePool(List);
  }
  return Status;
}
