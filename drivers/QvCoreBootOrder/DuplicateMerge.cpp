// Step 2 of the UEFI pass: two short-form options for the same partition and loader (an operating
// system that wrote its entry twice) become one. The later number survives, at the earlier one's
// place; the merged option is stored under that number before anything else is taken away, so a
// failed write loses neither.
#include "UefiPass.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/String.h"
#include "kit/Variable.h"

namespace {

// The expanded path of each stored option, worked out when a pair first needs it.
struct EXPANDED_PATHS {
  EFI_DEVICE_PATH_PROTOCOL **Paths = nullptr;
  BOOLEAN *Tried = nullptr;
  UINTN Count = 0;

  EXPANDED_PATHS() = default;
  EXPANDED_PATHS(const EXPANDED_PATHS &) = delete;
  EXPANDED_PATHS &operator=(const EXPANDED_PATHS &) = delete;
  ~EXPANDED_PATHS() {
    for (UINTN Index = 0; Paths != nullptr && Index < Count; ++Index)
      FreePool(Paths[Index]);
    FreePool(Paths);
    FreePool(Tried);
  }
  BOOLEAN Allocate(UINTN Options) {
    Paths = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroPool(Options * sizeof(*Paths)));
    Tried = static_cast<BOOLEAN *>(AllocateZeroPool(Options * sizeof(*Tried)));
    Count = Paths != nullptr ? Options : 0;
    return Paths != nullptr && Tried != nullptr;
  }
  // Null when the option has no short-form path or its partition is not found.
  const EFI_DEVICE_PATH_PROTOCOL *Of(const QV_LOAD_OPTION &Option, UINTN Index) {
    if (Tried[Index]) return Paths[Index];
    Tried[Index] = TRUE;
    if (!IsShortFormPath(Option.FilePath)) return nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(Option.FilePath);
    if (Path != nullptr) ExpandShortFormPath(&Path);
    Paths[Index] = Path;
    return Path;
  }
};

BOOLEAN SameOptionalData(const QV_LOAD_OPTION &A, const QV_LOAD_OPTION &B) {
  return A.OptionalDataSize == B.OptionalDataSize &&
         (A.OptionalDataSize == 0 || CompareMem(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0);
}

// Everything but the stored path is compared first: expanding a path may connect controllers.
BOOLEAN AreDuplicates(const STORED_OPTIONS &Stored, EXPANDED_PATHS *Expanded, UINTN I, UINTN J) {
  const QV_LOAD_OPTION &A = Stored.Options[I];
  const QV_LOAD_OPTION &B = Stored.Options[J];
  if (A.OptionNumber == B.OptionNumber || !IsUefiBootOption(&A) || !IsUefiBootOption(&B)) return FALSE;
  if (!IsShortFormPath(A.FilePath) || !IsShortFormPath(B.FilePath)) return FALSE;
  if (A.OptionType != B.OptionType || A.Attributes != B.Attributes) return FALSE;
  if (StrCmp(A.Description, B.Description) != 0 || !SameOptionalData(A, B)) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *PathA = Expanded->Of(A, I);
  const EFI_DEVICE_PATH_PROTOCOL *PathB = Expanded->Of(B, J);
  return PathA != nullptr && PathB != nullptr && CompareDevicePath(PathA, PathB);
}

// BootOrder with Later's entry dropped and Earlier's entry renamed to Later.
EFI_STATUS MoveIntoEarlierPlace(UINT16 Earlier, UINT16 Later) {
  UINTN Size = 0;
  PoolPtr<UINT8> Order(static_cast<UINT8 *>(GetVariableAlloc(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, &Size)));
  if (!Order) return EFI_NOT_FOUND;
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Size / 2; ++Index) {
    UINT16 Number = (UINT16)(Order.Get()[Index * 2] | (Order.Get()[Index * 2 + 1] << 8));
    if (Number == Later) continue;
    if (Number == Earlier) Number = Later;
    Order.Get()[Kept * 2] = (UINT8)Number;
    Order.Get()[Kept * 2 + 1] = (UINT8)(Number >> 8);
    ++Kept;
  }
  return SetVariableIfChanged(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Kept * 2,
                              Order.Get(), nullptr);
}

// The list the same way: the surviving number takes the earlier entry, with its Enabled flag.
VOID MoveListEntry(UINT16 Earlier, UINT16 Later) {
  QV_ORDER_RECORD List;
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &List)) || FindOrderRecordEntry(&List, Earlier) < 0) return;
  (void)RemoveOrderRecordEntry(&List, Later);
  INTN Place = FindOrderRecordEntry(&List, Earlier);
  List.Items[Place] = Later;
  (void)WriteOrderRecordIfChanged(QV_UEFI_BOOT_ORDER_NAME, &List, nullptr);
}

EFI_STATUS MergePair(const QV_LOAD_OPTION &Earlier, const QV_LOAD_OPTION &Later) {
  QV_LOAD_OPTION Merged = Earlier; // borrows Earlier's buffers
  Merged.OptionNumber = Later.OptionNumber;
  Merged.TagData = Later.TagData;
  RETURN_IF_ERROR(WriteBootOptionIfChanged(&Merged));
  UINT16 EarlierNumber = (UINT16)Earlier.OptionNumber;
  UINT16 LaterNumber = (UINT16)Later.OptionNumber;
  (void)DeleteBootOptionBackup(LaterNumber);
  (void)MoveIntoEarlierPlace(EarlierNumber, LaterNumber);
  MoveListEntry(EarlierNumber, LaterNumber);
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (!EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, EarlierNumber, Name)))
    (void)DeleteVariable(Name, &gEfiGlobalVariableGuid);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS MergeDuplicateShortFormOptions() {
  STORED_OPTIONS Stored;
  Stored.Reload();
  if (Stored.Count < 2) return EFI_NOT_FOUND;
  EXPANDED_PATHS Expanded;
  if (!Expanded.Allocate(Stored.Count)) return EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I + 1 < Stored.Count; ++I) {
    for (UINTN J = I + 1; J < Stored.Count; ++J) {
      if (AreDuplicates(Stored, &Expanded, I, J)) return MergePair(Stored.Options[I], Stored.Options[J]);
    }
  }
  return EFI_NOT_FOUND;
}
