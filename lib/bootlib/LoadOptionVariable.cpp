/*
 * Moves load options between UEFI variables and records that own pool buffers. Reading fetches the
 * variable, parses it into a view of the fetched bytes and copies that view into a record before
 * the bytes are released. Writing builds the image in a temporary buffer and stores it under a
 * name made from the record's type and number. Adding an option also touches the order variable,
 * and the steps already taken are undone when a later one fails. Listing the boot options follows
 * BootOrder and drops entries whose option cannot be found or parsed.
 */
#include "bootlib/LoadOptionVariable.h"

#include "bootlib/OptionName.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/Variable.h"

namespace {

// Indexed by OptionType, so the entries must keep the order of the QV_OPTION_TYPE_ values.
// WriteLoadOption checks the type against the length of this table.
const QV_OPTION_NAME_KIND mNameKinds[] = {
    QvOptionNameBoot,   // QV_OPTION_TYPE_BOOT
    QvOptionNameDriver, // QV_OPTION_TYPE_DRIVER
};

EFI_STATUS SetOptionVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN Size, const VOID *Data) {
  if (gRT == nullptr) return EFI_NOT_READY;
  return gRT->SetVariable(Name, Guid, QV_VARIABLE_ATTRIBUTES, Size, const_cast<VOID *>(Data));
}

EFI_STATUS AssignNumber(QV_LOAD_OPTION *Option) {
  // A number that is already set is kept, even one out of range; AddLoadOption checks the range
  // afterwards.
  if (Option->OptionNumber != QV_OPTION_NUMBER_UNASSIGNED) return EFI_SUCCESS;
  UINT16 Number = 0;
  RETURN_IF_ERROR(FindFreeOptionNumber(OrderVariableName(Option->OptionType), &Number));
  Option->OptionNumber = Number;
  return EFI_SUCCESS;
}

} // namespace

// Failure is reported as null with size 0, whatever the read left behind. The caller owns the
// returned buffer.
VOID *GetVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size) {
  UINTN ReadSize = 0;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(GetVariable2(Name, Guid, &Buffer, &ReadSize))) {
    Buffer = nullptr;
    ReadSize = 0;
  }
  if (Size != nullptr) *Size = ReadSize;
  return Buffer;
}

EFI_STATUS ReadLoadOption(const CHAR16 *Name, QV_LOAD_OPTION *Option, const EFI_GUID *Guid) {
  if (Name == nullptr || Option == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  // View will point into this buffer, so Data has to live until InitializeLoadOptionFromView has
  // made its copies.
  PoolPtr<VOID> Data(GetVariableAlloc(Name, Guid, &Size));
  if (!Data) return EFI_NOT_FOUND;
  QV_LOAD_OPTION_VIEW View;
  if (EFI_ERROR(ParseLoadOption(Data.Get(), Size, &View))) return EFI_INVALID_PARAMETER;
  UINT16 Number = 0;
  UINT32 OptionType = 0;
  // Number and type come from the variable's name, because the image stores neither.
  RETURN_IF_ERROR(ParseOptionVariableName(Name, &Number, &OptionType));
  return InitializeLoadOptionFromView(Option, Number, OptionType, &View);
}

EFI_STATUS ReadBootOption(UINT16 Number, QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return EFI_INVALID_PARAMETER;
  // Clearing first means that a failed read leaves null pointers, which FreeLoadOption can take.
  // It also overwrites old pointers, so the record must not own buffers on entry.
  ZeroMem(Option, sizeof(*Option));
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Name));
  return ReadLoadOption(Name, Option, &gEfiGlobalVariableGuid);
}

EFI_STATUS WriteLoadOption(QV_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if (Option->OptionType >= sizeof(mNameKinds) / sizeof(mNameKinds[0])) return EFI_INVALID_PARAMETER;
  // An unassigned number would make a five-digit name that no boot manager reads.
  if (Option->OptionNumber > QV_OPTION_NUMBER_MAX) return EFI_INVALID_PARAMETER;
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(mNameKinds[Option->OptionType], Option->OptionNumber, Name));
  UINTN Size = GetLoadOptionImageSize(Option);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<VOID> Image(AllocatePool(Size));
  if (!Image) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(SerializeLoadOption(Option, Image.Get(), Size));
  RETURN_IF_ERROR(SetOptionVariable(Name, &gEfiGlobalVariableGuid, Size, Image.Get()));
  // Set only once the variable is stored, to match the signature SerializeLoadOption put in the
  // image.
  Option->TagSignature = QV_OPTION_TAG_SIGNATURE;
  return EFI_SUCCESS;
}

EFI_STATUS AddLoadOption(QV_LOAD_OPTION *Option, UINTN Position) {
  if (Option == nullptr || OrderVariableName(Option->OptionType) == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Original = Option->OptionNumber;
  RETURN_IF_ERROR(AssignNumber(Option));
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  // Without this check the cast below would cut 0x10001 down to 1 and enter another option's
  // number in the order variable.
  if (Option->OptionNumber <= QV_OPTION_NUMBER_MAX) {
    Status = InsertOptionNumber(OrderVariableName(Option->OptionType), (UINT16)Option->OptionNumber, Position);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteLoadOption(Option);
    // The number enters the order variable before the option is written, so a failed write has to
    // take it out again.
    if (EFI_ERROR(Status)) (void)DeleteOrderEntry(Option->OptionNumber, Option->OptionType);
  }
  // Restoring the old value lets a later call look for a free number again.
  if (EFI_ERROR(Status)) Option->OptionNumber = Original;
  return Status;
}

QV_LOAD_OPTION *GetAllBootOptions(UINTN *Count) {
  if (Count == nullptr) return nullptr;
  *Count = 0;
  UINTN Size = 0;
  PoolPtr<UINT8> Order(static_cast<UINT8 *>(GetVariableAlloc(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, &Size)));
  // An odd last byte is ignored: 7 bytes hold 3 numbers.
  UINTN Numbers = Size / 2;
  if (!Order || Numbers == 0) return nullptr;
  PoolPtr<QV_LOAD_OPTION> All(static_cast<QV_LOAD_OPTION *>(AllocateZeroPool(Numbers * sizeof(QV_LOAD_OPTION))));
  if (!All) return nullptr;
  UINTN Readable = 0;
  for (UINTN Index = 0; Index < Numbers; ++Index) {
    UINT16 Number = (UINT16)(Order.Get()[Index * 2] | (Order.Get()[Index * 2 + 1] << 8));
    // Readable advances only on success, so a failed slot is used again. For the order 3, 5, 7
    // with 5 missing, slot 0 gets 3, slot 1 gets 7 and Readable ends at 2. The loop walks its own
    // copy of BootOrder, so removing an entry from the variable does not shift the numbers still
    // to come.
    EFI_STATUS Status = ReadBootOption(Number, &All.Get()[Readable]);
    if (!EFI_ERROR(Status)) {
      ++Readable;
      continue;
    }
    // Only an option that is gone or malformed leaves BootOrder; an exhausted pool loses nothing.
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER)
      (void)RemoveOptionNumber(EFI_BOOT_ORDER_NAME, Number);
  }
  if (Readable == 0) return nullptr;
  // This copies the records but not their buffers. On success those belong to the new array and
  // only the old array is released; on failure the old records are freed together with their
  // array. The caller frees the result with FreeLoadOptions and *Count.
  QV_LOAD_OPTION *Shrunk =
      static_cast<QV_LOAD_OPTION *>(AllocateCopyPool(Readable * sizeof(QV_LOAD_OPTION), All.Get()));
  if (Shrunk == nullptr) {
    (void)FreeLoadOptions(All.Release(), Readable);
    return nullptr;
  }
  *Count = Readable;
  return Shrunk;
}

EFI_STATUS BackupBootOption(UINT16 Number, UINT64 BackupNumber) {
  CHAR16 Source[QV_OPTION_NAME_LENGTH];
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Source));
  RETURN_IF_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, BackupNumber, Backup));
  UINTN Size = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Source, &gEfiGlobalVariableGuid, &Size));
  if (!Data) return EFI_NOT_FOUND;
  // The bytes are stored as read, without parsing, so even a malformed option is backed up
  // unchanged. The vendor GUID keeps the copy apart from the global Boot#### variables.
  return SetOptionVariable(Backup, &gQvVendorGuid, Size, Data.Get());
}
