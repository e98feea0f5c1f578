#include "bootlib/OptionName.h"

#include "bootlib/LoadOption.h"

namespace {

struct OPTION_NAME_FORMAT {
  const CHAR16 *Prefix;
  UINTN Digits;
  const CHAR16 *DigitSet;
};

// UEFI names its options with upper-case hex; the backup copies have always been named with a
// lower-case "%08x", and the drivers that restore or read them look them up by that name.
const OPTION_NAME_FORMAT mFormats[] = {
    {u"Boot", 4, u"0123456789ABCDEF"},   // QvOptionNameBoot
    {u"Driver", 4, u"0123456789ABCDEF"}, // QvOptionNameDriver
    {u"Boot", 8, u"0123456789abcdef"},   // QvOptionNameBootBackup
};

// Upper-case digits only: UEFI's Boot#### and Driver#### names have no others.
UINT8 HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') return (UINT8)(Character - u'0');
  if (Character >= u'A' && Character <= u'F') return (UINT8)(Character - u'A' + 10);
  return 0;
}

} // namespace

EFI_STATUS BuildOptionVariableName(QV_OPTION_NAME_KIND Kind, UINT64 Number, CHAR16 (&Name)[QV_OPTION_NAME_LENGTH]) {
  if ((UINTN)Kind >= sizeof(mFormats) / sizeof(mFormats[0])) return EFI_INVALID_PARAMETER;
  const OPTION_NAME_FORMAT &Format = mFormats[Kind];
  if (Number >> (Format.Digits * 4) != 0) return EFI_INVALID_PARAMETER;
  UINTN Length = 0;
  for (const CHAR16 *P = Format.Prefix; *P != 0; ++P)
    Name[Length++] = *P;
  for (UINTN Digit = Format.Digits; Digit > 0; --Digit)
    Name[Length++] = Format.DigitSet[(Number >> ((Digit - 1) * 4)) & 0xF];
  Name[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ParseOptionVariableName(const CHAR16 *Name, UINT16 *Number, UINT32 *OptionType) {
  if (Name == nullptr || Number == nullptr || OptionType == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN IsBoot = Name[0] == u'B';
  const CHAR16 *Cursor = Name;
  for (UINTN Skip = IsBoot ? 4 : 6; Skip > 0 && *Cursor != 0; --Skip)
    ++Cursor;
  UINT16 Value = 0;
  for (UINTN Digit = 0; Digit < 4; ++Digit) {
    Value = (UINT16)(Value << 4);
    if (*Cursor == 0) continue;
    Value = (UINT16)(Value | HexDigitValue(*Cursor));
    ++Cursor;
  }
  *Number = Value;
  *OptionType = IsBoot ? QV_OPTION_TYPE_BOOT : QV_OPTION_TYPE_DRIVER;
  return EFI_SUCCESS;
}
