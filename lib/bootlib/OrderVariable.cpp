/*
 * Reads order variables and order records whole, changes them in memory and writes them back
 * whole. FindFreeOptionNumber only picks a number and reserves nothing, so InsertOptionNumber has
 * to store it in the order before another search can be expected to give a different one.
 * RemoveOptionNumber takes a number out again and, for BootOrder, out of the UEFI order record as
 * well. That is two separate variable writes, so one can succeed without the other.
 */
#include "bootlib/OrderVariable.h"

#include "bootlib/LoadOption.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderRecord.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/String.h"
#include "kit/Variable.h"

namespace {

// Indexed by option type, so the entries must stay in the order of the QV_OPTION_TYPE values.
const CHAR16 *const mOrderNames[] = {
    EFI_BOOT_ORDER_NAME,   // QV_OPTION_TYPE_BOOT
    EFI_DRIVER_ORDER_NAME, // QV_OPTION_TYPE_DRIVER
};

// An order variable as read; an odd trailing byte is not an entry.
struct ORDER_LIST {
  PoolPtr<VOID> Buffer;
  UINTN Count = 0;

  // Puts the entry together from bytes, low byte first: 0x34, 0x12 reads as 0x1234. Index is not
  // checked and must be below Count.
  UINT16 At(UINTN Index) const {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer.Get()) + Index * 2;
    return (UINT16)(Bytes[0] | (Bytes[1] << 8));
  }
  INTN Find(UINT16 Number) const {
    for (UINTN Index = 0; Index < Count; ++Index) {
      if (At(Index) == Number) return (INTN)Index;
    }
    return -1;
  }
};

EFI_STATUS ReadOrderList(const CHAR16 *OrderName, ORDER_LIST *List) {
  UINTN Size = 0;
  PoolPtr<VOID> Buffer;
  // On failure *List keeps its empty state, Count 0 and no buffer, which lets callers that ignore
  // the status treat an unreadable order as empty.
  RETURN_IF_ERROR(GetEfiGlobalVariable2(OrderName, Buffer.Receive(), &Size));
  List->Buffer = static_cast<PoolPtr<VOID> &&>(Buffer);
  List->Count = Size / 2;
  return EFI_SUCCESS;
}

EFI_STATUS WriteOrderList(const CHAR16 *OrderName, const VOID *Entries, UINTN Count) {
  if (gRT == nullptr) return EFI_NOT_READY;
  // With Count 0 the data size is 0, which makes SetVariable delete the variable instead of
  // storing an empty one.
  return gRT->SetVariable(OrderName, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Count * 2,
                          const_cast<VOID *>(Entries));
}

BOOLEAN ReadBootNext(UINT16 *BootNext) {
  UINTN Size = 0;
  PoolPtr<VOID> Buffer;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_NEXT_NAME, Buffer.Receive(), &Size)) || Size < 2) return FALSE;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer.Get());
  *BootNext = (UINT16)(Bytes[0] | (Bytes[1] << 8));
  return TRUE;
}

// The list step of RemoveOptionNumber: an unreadable or foreign record is left alone.
VOID RemoveFromUefiList(UINT16 Number) {
  QV_ORDER_RECORD Record;
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Record))) return;
  if (EFI_ERROR(RemoveOrderRecordEntry(&Record, Number))) return;
  (void)WriteOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Record);
}

} // namespace

const CHAR16 *OrderVariableName(UINT32 OptionType) {
  return OptionType < sizeof(mOrderNames) / sizeof(mOrderNames[0]) ? mOrderNames[OptionType] : nullptr;
}

EFI_STATUS ReadOrderRecord(const CHAR16 *Name, QV_ORDER_RECORD *Record) {
  if (Name == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  if (gRT == nullptr) return EFI_NOT_READY;
  UINT8 Buffer[sizeof(QV_ORDER_RECORD)];
  UINTN Size = sizeof(Buffer);
  // A variable longer than the record fails here with EFI_BUFFER_TOO_SMALL; a shorter one is read
  // and then refused by the size check in ValidateOrderRecord.
  RETURN_IF_ERROR(gRT->GetVariable(Name, &gQvVendorGuid, nullptr, &Size, Buffer));
  return ValidateOrderRecord(Buffer, Size, Record);
}

EFI_STATUS WriteOrderRecord(const CHAR16 *Name, const QV_ORDER_RECORD *Record) {
  if (Name == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  if (gRT == nullptr) return EFI_NOT_READY;
  return gRT->SetVariable(Name, &gQvVendorGuid, QV_VARIABLE_ATTRIBUTES, sizeof(*Record),
                          const_cast<QV_ORDER_RECORD *>(Record));
}

namespace {

// Any answer but "not found" means the variable is there (or cannot be shown not to be).
BOOLEAN OptionVariableExists(QV_OPTION_NAME_KIND Kind, UINTN Number) {
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  // A number whose name cannot be built counts as taken, so it is not handed out.
  if (EFI_ERROR(BuildOptionVariableName(Kind, Number, Name))) return TRUE;
  // A zero size asks only about existence: a variable with data answers EFI_BUFFER_TOO_SMALL, and
  // nothing is copied.
  UINTN Size = 0;
  return gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

} // namespace

EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *Number) {
  if (OrderName == nullptr || Number == nullptr) return EFI_INVALID_PARAMETER;
  ORDER_LIST List;
  (void)ReadOrderList(OrderName, &List);
  // One bit per 16-bit number, 8192 bytes in all; number 11 is bit 3 of byte 1.
  PoolPtr<UINT8> Taken(static_cast<UINT8 *>(AllocateZeroPool(0x10000 / 8)));
  if (!Taken) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    UINT16 Used = List.At(Index);
    Taken.Get()[Used >> 3] |= (UINT8)(1u << (Used & 7));
  }
  UINT16 BootNext = 0;
  // A new option under BootNext's number would be started once at the next boot without anyone
  // having chosen it.
  if (StrCmp(OrderName, EFI_BOOT_ORDER_NAME) == 0 && ReadBootNext(&BootNext)) {
    Taken.Get()[BootNext >> 3] |= (UINT8)(1u << (BootNext & 7));
  }
  BOOLEAN IsBootOrder = StrCmp(OrderName, EFI_BOOT_ORDER_NAME) == 0;
  // Candidate is wider than 16 bits because a UINT16 would wrap after 0xFFFF and the loop would
  // not end. The bitmap is tested first, which saves a variable lookup for each number already
  // known to be taken.
  for (UINTN Candidate = 0; Candidate <= QV_OPTION_NUMBER_MAX; ++Candidate) {
    if ((Taken.Get()[Candidate >> 3] & (1u << (Candidate & 7))) != 0) continue;
    // An option that is only missing from the order is still someone's: never write over it.
    if (OptionVariableExists(IsBootOrder ? QvOptionNameBoot : QvOptionNameDriver, Candidate)) continue;
    *Number = (UINT16)Candidate;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS InsertOptionNumber(const CHAR16 *OrderName, UINT16 Number, UINTN Position) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  ORDER_LIST List;
  (void)ReadOrderList(OrderName, &List);
  // Checked before anything is written, so a number is not added twice.
  if (List.Find(Number) >= 0) return EFI_ALREADY_STARTED;
  // Positions past the end append. Inserting 7 at position 1 of {1, 2, 3} gives {1, 7, 2, 3}; at
  // position 99 it gives {1, 2, 3, 7}.
  UINTN At = Position < List.Count ? Position : List.Count;
  PoolPtr<UINT8> Entries(static_cast<UINT8 *>(AllocatePool((List.Count + 1) * 2)));
  if (!Entries) return EFI_OUT_OF_RESOURCES;
  const UINT8 *Old = static_cast<const UINT8 *>(List.Buffer.Get());
  CopyMem(Entries.Get(), Old, At * 2);
  Entries.Get()[At * 2] = (UINT8)Number;
  Entries.Get()[At * 2 + 1] = (UINT8)(Number >> 8);
  CopyMem(Entries.Get() + (At + 1) * 2, Old + At * 2, (List.Count - At) * 2);
  return WriteOrderList(OrderName, Entries.Get(), List.Count + 1);
}

EFI_STATUS RemoveOptionNumber(const CHAR16 *OrderName, UINT16 Number) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  ORDER_LIST List;
  if (EFI_ERROR(ReadOrderList(OrderName, &List))) return EFI_NOT_FOUND;
  INTN Found = List.Find(Number);
  if (Found < 0) return EFI_NOT_FOUND;
  UINT8 *Bytes = static_cast<UINT8 *>(List.Buffer.Get());
  UINTN Index = (UINTN)Found;
  // Closes the gap inside the buffer; source and destination overlap when more than one entry
  // follows, so the copy must handle overlap.
  CopyMem(Bytes + Index * 2, Bytes + (Index + 1) * 2, (List.Count - Index - 1) * 2);
  // The status is kept because the record step below runs whether or not this write succeeded, and
  // its own result is not reported.
  EFI_STATUS Status = WriteOrderList(OrderName, Bytes, List.Count - 1);
  // QV_UefiBootOrder lists boot options only; a Driver#### number there is another option.
  if (StrCmp(OrderName, EFI_BOOT_ORDER_NAME) == 0) RemoveFromUefiList(Number);
  return Status;
}

EFI_STATUS DeleteOrderEntry(UINT64 Number, UINT32 OptionType) {
  const CHAR16 *OrderName = OrderVariableName(OptionType);
  // The range check has to precede the cast below, which would turn 0x10001 into 1 and remove
  // another option's entry.
  if (Number > QV_OPTION_NUMBER_MAX || OrderName == nullptr) return EFI_INVALID_PARAMETER;
  return RemoveOptionNumber(OrderName, (UINT16)Number);
}
