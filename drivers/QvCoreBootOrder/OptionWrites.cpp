// Boot#### options and their backup copies as the passes change them: written only when the bytes
// change, and never taken away before what replaces them is safe.
#include "UefiPass.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/Variable.h"

// Builds the whole Boot#### image in memory and leaves the comparison with the stored bytes to
// SetVariableIfChanged. A failure on the way returns before the variable is touched, which
// MergePair relies on: it removes nothing until this has succeeded.
EFI_STATUS WriteBootOptionIfChanged(const QV_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionType != QV_OPTION_TYPE_BOOT || Option->OptionNumber > QV_OPTION_NUMBER_MAX)
    return EFI_INVALID_PARAMETER;
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBoot, Option->OptionNumber, Name));
  UINTN Size = GetLoadOptionImageSize(Option);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<VOID> Image(AllocatePool(Size));
  if (!Image) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(SerializeLoadOption(Option, Image.Get(), Size));
  return SetVariableIfChanged(Name, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Size, Image.Get(), nullptr);
}

// Compares Boot#### with its copy under the vendor GUID and rewrites the copy only when they
// differ. If the option itself cannot be read, the result is EFI_NOT_FOUND and an existing copy
// stays as it was.
EFI_STATUS BackupBootOptionIfChanged(UINT16 Number) {
  CHAR16 Source[QV_OPTION_NAME_LENGTH];
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Source));
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Number, Backup));
  UINTN Size = 0;
  UINTN BackupSize = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Source, &gEfiGlobalVariableGuid, &Size));
  PoolPtr<VOID> Copy(GetVariableAlloc(Backup, &gQvVendorGuid, &BackupSize));
  if (!Data) return EFI_NOT_FOUND;
  // Sizes are compared first, so CompareMem never runs past the shorter buffer.
  if (Copy && BackupSize == Size && CompareMem(Copy.Get(), Data.Get(), Size) == 0) return EFI_SUCCESS;
  return BackupBootOption(Number, Number);
}

EFI_STATUS DeleteBootOptionBackup(UINT16 Number) {
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Number, Backup));
  return DeleteVariable(Backup, &gQvVendorGuid);
}

// The order matters: backup first, then the BootOrder entry, then the variable. A failed backup
// returns early with both still in place.
EFI_STATUS DeleteBootOption(UINT16 Number) {
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Name));
  QV_LOAD_OPTION Stored;
  EFI_STATUS Status = ReadBootOption(Number, &Stored);
  // An option already gone counts as deleted; only its number may still linger in BootOrder.
  if (Status == EFI_NOT_FOUND) {
    (void)RemoveOptionNumber(EFI_BOOT_ORDER_NAME, Number);
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(Status)) {
    const UINT32 CoreOwned = QV_TAG_BOUND | QV_TAG_CORE_CREATED;
    // Both bits must be set; with just one, the masked value differs from CoreOwned and no backup
    // is made.
    BOOLEAN CoreCreated = (Stored.TagData & CoreOwned) == CoreOwned;
    (void)FreeLoadOption(&Stored);
    // The copy lets the option come back with its device, and fast boot reads it.
    if (CoreCreated) RETURN_IF_ERROR(BackupBootOptionIfChanged(Number));
  }
  (void)RemoveOptionNumber(EFI_BOOT_ORDER_NAME, Number);
  return DeleteVariable(Name, &gEfiGlobalVariableGuid);
}
