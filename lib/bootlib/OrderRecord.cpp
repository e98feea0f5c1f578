/*
 * Works on order records in memory: checks raw bytes, applies a pending permutation, removes
 * entries and turns list places into sort keys. Items and Enabled share an index, while Position
 * holds 1-based indices into them, so removing or moving an item has to be carried into Position
 * too. Functions that change a record reject a Count above the array size, while lookups clamp it
 * through EntryCount.
 */
#include "bootlib/OrderRecord.h"

#include "kit/Memory.h"

namespace {

// Entries counted, never beyond the arrays even for a record that was not validated.
UINTN EntryCount(const QV_ORDER_RECORD *Record) {
  return Record->Count <= QV_ORDER_MAX_ENTRIES ? Record->Count : QV_ORDER_MAX_ENTRIES;
}

// A repeated place would copy one option twice and drop another, so only a true permutation of
// 1..Count counts as the user's answer.
BOOLEAN PositionsArePermutation(const QV_ORDER_RECORD &Record) {
  BOOLEAN Seen[QV_ORDER_MAX_ENTRIES + 1] = {};
  for (UINTN Index = 0; Index < Record.Count; ++Index) {
    UINT8 Place = Record.Position[Index];
    // The range test has to come before Seen is indexed. Count distinct places within 1..Count
    // must cover them all, so no second pass is needed: with Count 3, {2, 2, 1} fails at its
    // second entry.
    if (Place == 0 || Place > Record.Count || Seen[Place]) return FALSE;
    Seen[Place] = TRUE;
  }
  return TRUE;
}

VOID ResetPositions(QV_ORDER_RECORD *Record) {
  for (UINTN Index = 0; Index < QV_ORDER_MAX_ENTRIES; ++Index)
    Record->Position[Index] = Index < Record->Count ? (UINT8)(Index + 1) : 0;
}

// Drops the first Position entry naming the removed index and renumbers the later indices.
VOID RemovePosition(QV_ORDER_RECORD *Record, UINTN Removed) {
  // Needs the old Count, at least 1, so the caller lowers Count afterwards. Removing index 1 from
  // {2, 4, 1, 3} drops the 2, leaving {4, 1, 3, 0}, and renumbering gives {3, 1, 2, 0}.
  UINTN Count = Record->Count;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Record->Position[Index] != Removed + 1) continue;
    for (UINTN Next = Index; Next + 1 < Count; ++Next)
      Record->Position[Next] = Record->Position[Next + 1];
    break;
  }
  Record->Position[Count - 1] = 0;
  for (UINTN Index = 0; Index + 1 < Count; ++Index) {
    // Removed is 0-based and places are 1-based; place Removed + 1 is already gone, so a larger
    // value names an item that moved down by one.
    if (Record->Position[Index] > Removed) --Record->Position[Index];
  }
}

BOOLEAN IsLegacyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP;
}

} // namespace

EFI_STATUS ValidateOrderRecord(const VOID *Bytes, UINTN Size, QV_ORDER_RECORD *Record) {
  if (Bytes == nullptr || Record == nullptr || Size != sizeof(QV_ORDER_RECORD)) return EFI_INVALID_PARAMETER;
  // Checking a local copy leaves *Record untouched on failure and asks no alignment of Bytes.
  QV_ORDER_RECORD Copy;
  CopyMem(&Copy, Bytes, sizeof(Copy));
  if (Copy.Count > QV_ORDER_MAX_ENTRIES) return EFI_INVALID_PARAMETER;
  *Record = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS ApplyPendingReordering(const QV_ORDER_RECORD *In, QV_ORDER_RECORD *Out, BOOLEAN *Changed) {
  if (In == nullptr || Out == nullptr || Changed == nullptr) return EFI_INVALID_PARAMETER;
  // Work from a copy: Out may be In.
  QV_ORDER_RECORD Source = *In;
  if (Source.Count > QV_ORDER_MAX_ENTRIES || !PositionsArePermutation(Source)) return EFI_INVALID_PARAMETER;
  // Starting from the whole source keeps whatever lies in Items and Enabled beyond Count.
  QV_ORDER_RECORD Result = Source;
  BOOLEAN Moved = FALSE;
  for (UINTN Index = 0; Index < Source.Count; ++Index) {
    // Position[Index] says which old entry lands at Index: Items {10, 20, 30} with Position {3, 1,
    // 2} become {30, 10, 20}.
    UINTN From = Source.Position[Index] - 1u;
    Result.Items[Index] = Source.Items[From];
    Result.Enabled[Index] = Source.Enabled[From];
    if (Result.Items[Index] != Source.Items[Index]) Moved = TRUE;
  }
  // Back to the identity, so that applying the result again moves nothing.
  ResetPositions(&Result);
  *Out = Result;
  *Changed = Moved;
  return EFI_SUCCESS;
}

INTN FindOrderRecordEntry(const QV_ORDER_RECORD *Record, UINT16 Number) {
  if (Record == nullptr) return -1;
  for (UINTN Index = 0; Index < EntryCount(Record); ++Index) {
    if (Record->Items[Index] == Number) return (INTN)Index;
  }
  return -1;
}

EFI_STATUS RemoveOrderRecordEntry(QV_ORDER_RECORD *Record, UINT16 Number) {
  if (Record == nullptr || Record->Count > QV_ORDER_MAX_ENTRIES) return EFI_INVALID_PARAMETER;
  INTN Found = FindOrderRecordEntry(Record, Number);
  if (Found < 0) return EFI_NOT_FOUND;
  UINTN Removed = (UINTN)Found;
  UINTN Count = Record->Count;
  for (UINTN Index = Removed; Index + 1 < Count; ++Index) {
    Record->Items[Index] = Record->Items[Index + 1];
    Record->Enabled[Index] = Record->Enabled[Index + 1];
  }
  Record->Items[Count - 1] = 0;
  Record->Enabled[Count - 1] = 0;
  RemovePosition(Record, Removed);
  Record->Count = (UINT16)(Count - 1);
  return EFI_SUCCESS;
}

UINTN GetOrderingKey(const QV_LOAD_OPTION *Option, const QV_ORDER_RECORD *UefiList, const QV_ORDER_RECORD *LegacyList) {
  if (Option == nullptr) return QV_ORDER_KEY_LEGACY_UNLISTED;
  // Option numbers above 0xFFFF have no variable and cannot be listed.
  BOOLEAN Listable = Option->OptionNumber <= QV_OPTION_NUMBER_MAX;
  // The cast would turn 0x10003 into 3 and match another option's entry; Listable keeps such a
  // number out of both lookups.
  UINT16 Number = (UINT16)Option->OptionNumber;
  if (!IsLegacyPath(Option->FilePath)) {
    INTN Place = Listable ? FindOrderRecordEntry(UefiList, Number) : -1;
    return Place >= 0 ? (UINTN)Place : QV_ORDER_KEY_UEFI_UNLISTED;
  }
  // A legacy option without optional data sorts as unlisted even if its number is in the legacy
  // list.
  if (Option->OptionalDataSize == 0) return QV_ORDER_KEY_LEGACY_UNLISTED;
  INTN Place = Listable ? FindOrderRecordEntry(LegacyList, Number) : -1;
  if (Place < 0) return QV_ORDER_KEY_LEGACY_UNLISTED;
  // Listed legacy options follow the whole UEFI list: with 3 UEFI entries, legacy place 2 gets key
  // 5.
  return (UINTN)Place + (UefiList != nullptr ? EntryCount(UefiList) : 0);
}
