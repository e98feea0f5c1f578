#include "ConsistencyCheck.h"

#include "bootlib/OrderRecord.h"

namespace {

BOOLEAN AllRead(const BOOT_CONSISTENCY_INPUT &Input) {
  return Input.UefiList != nullptr && Input.LegacyList != nullptr && Input.BootOrder != nullptr &&
         !Input.BootNextExists;
}

// An enabled legacy list may be empty only when setup says legacy boot is off.
BOOLEAN LegacyListAcceptable(const BOOT_CONSISTENCY_INPUT &Input) {
  const QV_ORDER_RECORD &Legacy = *Input.LegacyList;
  if (Legacy.ListEnabled == 0 || Legacy.Count != 0) return TRUE;
  return Input.SecurityOptionsRead && Input.LegacyBootEnabled == 0;
}

BOOLEAN UefiListAcceptable(const BOOT_CONSISTENCY_INPUT &Input) {
  return Input.UefiList->ListEnabled == 0 || Input.UefiList->Count != 0;
}

// A Position answer that is not a permutation is no reordering at all, so it does not count here.
BOOLEAN HasPendingReordering(const QV_ORDER_RECORD &List) {
  QV_ORDER_RECORD Reordered;
  BOOLEAN Changed = FALSE;
  return !EFI_ERROR(ApplyPendingReordering(&List, &Reordered, &Changed)) && Changed;
}

BOOLEAN BootOrderListed(const BOOT_CONSISTENCY_INPUT &Input) {
  for (UINTN Index = 0; Index < Input.BootOrderCount; ++Index) {
    UINT16 Number = Input.BootOrder[Index];
    if (FindOrderRecordEntry(Input.UefiList, Number) < 0 && FindOrderRecordEntry(Input.LegacyList, Number) < 0)
      return FALSE;
  }
  return TRUE;
}

} // namespace

BOOLEAN IsBootConsistent(const BOOT_CONSISTENCY_INPUT &Input) {
  if (!AllRead(Input)) return FALSE;
  if (!LegacyListAcceptable(Input)) return FALSE;
  if (!UefiListAcceptable(Input)) return FALSE;
  if (HasPendingReordering(*Input.UefiList) || HasPendingReordering(*Input.LegacyList)) return FALSE;
  return BootOrderListed(Input);
}
