// Writes compared with what is stored first. A full boot of an unchanged machine must write nothing,
// and each NV write wears the flash; so every variable the passes keep is written only when its
// bytes change.
#include "UefiPass.h"
#include "bootlib/LoadOptionVariable.h"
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
