/*
 * Walks the firmware's variable store once, filters each name and namespace, and prints the chosen
 * variables as hex through Marker. A variable that cannot be read gets a marker of its own and the
 * walk goes on, while a failure of the walk itself ends the dump.
 */
#include "VariableDump.h"

#include "BootOrderRecords.h"
#include "Markers.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

constexpr UINTN kNameChars = 128;
constexpr UINTN kBytesPerLine = 256;

BOOLEAN IsHex(CHAR16 C) { return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'); }

// The length test keeps the four digit reads inside the name; BootNext also has eight characters
// but fails on its N.
BOOLEAN Wanted(const CHAR16 *Name, const EFI_GUID &Guid) {
  if (Guid == gQvVendorGuid) return TRUE;
  if (!(Guid == gEfiGlobalVariableGuid)) return FALSE;
  if (StrCmp(Name, u"BootOrder") == 0) return TRUE;
  return StrLen(Name) == 8 && StrnCmp(Name, u"Boot", 4) == 0 && IsHex(Name[4]) && IsHex(Name[5]) && IsHex(Name[6]) &&
         IsHex(Name[7]);
}

VOID DumpOne(const CHAR16 *When, const CHAR16 *Name, const EFI_GUID &Guid) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // With a size of zero, a variable that holds data answers EFI_BUFFER_TOO_SMALL and sets Size to
  // what the pool buffer needs.
  EFI_STATUS Status = gRT->GetVariable(Name, &Guid, &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Marker(u"var %s %s %g unreadable %r", When, Name, &Guid, Status);
    return;
  }
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Data || EFI_ERROR(gRT->GetVariable(Name, &Guid, &Attributes, &Size, Data.Get()))) {
    Marker(u"var %s %s %g unreadable", When, Name, &Guid);
    return;
  }
  Marker(u"var %s %s %g 0x%X %lu", When, Name, &Guid, Attributes, Size);
  static const CHAR16 kDigits[] = u"0123456789abcdef";
  CHAR16 Hex[kBytesPerLine * 2 + 1];
  // A 300-byte variable gives two lines, 256 bytes at offset 0 and 44 at offset 256.
  for (UINTN Offset = 0; Offset < Size; Offset += kBytesPerLine) {
    UINTN Count = Size - Offset < kBytesPerLine ? Size - Offset : kBytesPerLine;
    for (UINTN Index = 0; Index < Count; ++Index) {
      Hex[Index * 2] = kDigits[Data.Get()[Offset + Index] >> 4];
      Hex[Index * 2 + 1] = kDigits[Data.Get()[Offset + Index] & 0xF];
    }
    Hex[Count * 2] = 0;
    Marker(u"var-data %s %s %lu %s", When, Name, Offset, Hex);
  }
}

} // namespace

VOID ReportVariableBytes(const CHAR16 *When) {
  CHAR16 Name[kNameChars] = {0};
  EFI_GUID Guid = {};
  for (;;) {
    // The call overwrites Size, so it is reset each round; Name and Guid must stay untouched, as
    // they hold the walk's position.
    UINTN Size = sizeof(Name);
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) return;
    if (EFI_ERROR(Status)) {
      Marker(u"var %s walk stopped %r", When, Status);
      return;
    }
    if (Wanted(Name, Guid)) DumpOne(When, Name, Guid);
  }
}
