// Feeds bytes to the order record code: 104 bytes of QV_UefiBootOrder, then a number to remove, an
// option to place and, optionally, 104 bytes of QV_LegacyBootOrder. Validated records hold at most
// 25 entries; every rewrite leaves Position as 1..Count followed by zeros, and removing an entry
// from a record with such a permutation leaves a permutation one shorter.
#include <cstdint>
#include <cstring>

#include "bootlib/OrderRecord.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool IsIdentity(const QV_ORDER_RECORD &Record) {
  for (UINTN I = 0; I < QV_ORDER_MAX_ENTRIES; ++I) {
    if (Record.Position[I] != (I < Record.Count ? I + 1 : 0)) return false;
  }
  return true;
}

// Position[0..Count) is a permutation of 1..Count and zeros follow.
bool IsPermutation(const QV_ORDER_RECORD &Record) {
  bool Seen[QV_ORDER_MAX_ENTRIES + 1] = {};
  for (UINTN I = 0; I < QV_ORDER_MAX_ENTRIES; ++I) {
    UINT8 P = Record.Position[I];
    if (I >= Record.Count) {
      if (P != 0) return false;
      continue;
    }
    if (P == 0 || P > Record.Count || Seen[P]) return false;
    Seen[P] = true;
  }
  return true;
}

void CheckReordering(const QV_ORDER_RECORD &In) {
  QV_ORDER_RECORD Out;
  BOOLEAN Changed = FALSE;
  // Only a permutation of 1..Count within Count is a reordering; what lies beyond Count is ignored.
  QV_ORDER_RECORD WithinCount = In;
  for (UINTN I = In.Count; I < QV_ORDER_MAX_ENTRIES; ++I)
    WithinCount.Position[I] = 0;
  bool Accepted = In.Count <= QV_ORDER_MAX_ENTRIES && IsPermutation(WithinCount);
  EFI_STATUS Status = ApplyPendingReordering(&In, &Out, &Changed);
  Check(Accepted == !EFI_ERROR(Status));
  if (EFI_ERROR(Status)) return;
  Check(Out.Count == In.Count && Out.ListEnabled == In.ListEnabled && Out.Reordered == In.Reordered);
  Check(IsIdentity(Out));
  bool Moved = false;
  for (UINTN I = 0; I < In.Count; ++I) {
    Check(Out.Items[I] == In.Items[In.Position[I] - 1]);
    Check(Out.Enabled[I] == In.Enabled[In.Position[I] - 1]);
    Moved = Moved || Out.Items[I] != In.Items[I];
  }
  Check(Moved == (Changed != FALSE));
}

void CheckRemoval(const QV_ORDER_RECORD &In, UINT16 Number) {
  QV_ORDER_RECORD Out = In;
  INTN Place = FindOrderRecordEntry(&In, Number);
  EFI_STATUS Status = RemoveOrderRecordEntry(&Out, Number);
  if (Place < 0) {
    Check(Status == EFI_NOT_FOUND && std::memcmp(&Out, &In, sizeof(In)) == 0);
    return;
  }
  Check(Status == EFI_SUCCESS && Out.Count == In.Count - 1);
  Check(Out.ListEnabled == In.ListEnabled && Out.Reordered == In.Reordered);
  for (UINTN I = 0; I < Out.Count; ++I) {
    UINTN From = I < (UINTN)Place ? I : I + 1;
    Check(Out.Items[I] == In.Items[From] && Out.Enabled[I] == In.Enabled[From]);
  }
  if (IsPermutation(In)) Check(IsPermutation(Out));
}

void CheckKey(const QV_ORDER_RECORD *Uefi, const QV_ORDER_RECORD *Legacy, const uint8_t *Tail) {
  UINT8 Path[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  UINT8 OptionalData = 0;
  if ((Tail[2] & 1) != 0) Path[0] = BBS_DEVICE_PATH;
  QV_LOAD_OPTION Option{};
  Option.OptionNumber = (UINT64)(Tail[0] | (Tail[1] << 8)) | ((Tail[2] & 4) != 0 ? 0x10000 : 0);
  Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  if ((Tail[2] & 2) != 0) {
    Option.OptionalData = &OptionalData;
    Option.OptionalDataSize = 1;
  }
  UINTN Key = GetOrderingKey(&Option, Uefi, Legacy);
  Check(Key < 2 * QV_ORDER_MAX_ENTRIES || Key == QV_ORDER_KEY_LEGACY_UNLISTED || Key == QV_ORDER_KEY_UEFI_UNLISTED);
  if (Path[0] != BBS_DEVICE_PATH) {
    INTN Place = Option.OptionNumber <= 0xFFFF ? FindOrderRecordEntry(Uefi, (UINT16)Option.OptionNumber) : -1;
    Check(Key == (Place >= 0 ? (UINTN)Place : QV_ORDER_KEY_UEFI_UNLISTED));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  QV_ORDER_RECORD Uefi;
  EFI_STATUS Status = ValidateOrderRecord(Data, Size, &Uefi);
  if (!EFI_ERROR(Status)) Check(Uefi.Count <= QV_ORDER_MAX_ENTRIES);
  if (Size < sizeof(QV_ORDER_RECORD) + 3) return 0;
  if (EFI_ERROR(ValidateOrderRecord(Data, sizeof(QV_ORDER_RECORD), &Uefi))) {
    Check(Data[0] + (Data[1] << 8) > (int)QV_ORDER_MAX_ENTRIES);
    return 0;
  }
  Check(Uefi.Count <= QV_ORDER_MAX_ENTRIES);
  const uint8_t *Tail = Data + sizeof(QV_ORDER_RECORD);
  UINT16 Number = (UINT16)(Tail[0] | (Tail[1] << 8));

  CheckReordering(Uefi);
  CheckRemoval(Uefi, Number);
  // The order the boot order core leaves behind, then an entry leaving it.
  QV_ORDER_RECORD Rewritten;
  BOOLEAN Changed;
  if (!EFI_ERROR(ApplyPendingReordering(&Uefi, &Rewritten, &Changed))) CheckRemoval(Rewritten, Number);

  QV_ORDER_RECORD Legacy;
  BOOLEAN HaveLegacy = Size >= 2 * sizeof(QV_ORDER_RECORD) + 3 &&
                       !EFI_ERROR(ValidateOrderRecord(Tail + 3, sizeof(QV_ORDER_RECORD), &Legacy));
  CheckKey(&Uefi, HaveLegacy ? &Legacy : nullptr, Tail);
  CheckKey(nullptr, HaveLegacy ? &Legacy : nullptr, Tail);
  return 0;
}
