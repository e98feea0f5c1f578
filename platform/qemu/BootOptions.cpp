/*
 * Logs the boot order and the options it names as marker lines. ReportBootOptions reads BootOrder,
 * prints it as one list and passes each number to ReportOption, which builds the variable's name,
 * reads and parses the variable and prints its fields. A variable that fails to read or parse gets
 * a line of its own, and the loop goes on with the next number.
 */
#include "BootOptions.h"

#include "Markers.h"
#include "bootlib/LoadOption.h"
#include "bootlib/OptionName.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Variable.h"

namespace {

constexpr UINTN kDescriptionChars = 96;

// The description sits at any alignment inside the variable, so it is copied out.
VOID CopyDescription(const QV_LOAD_OPTION_VIEW &View, CHAR16 (&Text)[kDescriptionChars]) {
  UINTN Chars = View.DescriptionSize / sizeof(CHAR16);
  if (Chars > kDescriptionChars) Chars = kDescriptionChars;
  CopyMem(Text, View.Description, Chars * sizeof(CHAR16));
  // The last copied character becomes the terminator, so a text of 96 or more characters is cut to
  // 95. An empty description gives an empty string.
  Text[Chars == 0 ? 0 : Chars - 1] = 0;
}

VOID ReportOption(const CHAR16 *When, UINT16 Number) {
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Name))) return;
  PoolPtr<VOID> Data;
  UINTN Size = 0;
  EFI_STATUS Status = GetEfiGlobalVariable2(Name, Data.Receive(), &Size);
  if (EFI_ERROR(Status)) {
    Marker(u"boot-option %s %s unreadable %r", When, Name, Status);
    return;
  }
  QV_LOAD_OPTION_VIEW View;
  if (EFI_ERROR(ParseLoadOption(Data.Get(), Size, &View))) {
    Marker(u"boot-option %s %s malformed (%lu bytes)", When, Name, Size);
    return;
  }
  CHAR16 Description[kDescriptionChars];
  // The view refers to bytes inside Data, so Data has to outlive the last use of View below.
  CopyDescription(View, Description);
  PoolPtr<CHAR16> Path(ConvertDevicePathToText(View.FilePath, FALSE, FALSE));
  Marker(u"boot-option %s %s attributes 0x%x optional %u tagged %u \"%s\" %s", When, Name, View.Attributes,
         View.OptionalDataSize + (View.Tagged ? 8 : 0), View.Tagged, Description, Path ? Path.Get() : u"(no text)");
}

} // namespace

VOID ReportBootOptions(const CHAR16 *When) {
  PoolPtr<VOID> Order;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(u"BootOrder", Order.Receive(), &Size))) {
    Marker(u"boot-order %s none", When);
    return;
  }
  const UINT16 *Numbers = static_cast<const UINT16 *>(Order.Get());
  UINTN Count = Size / sizeof(UINT16);
  // An entry takes at most five characters, a comma and four hex digits, so 64 entries and the
  // terminator fit in 321. Numbers after the 64th are left out of this list, but the second loop
  // still reports their options.
  CHAR16 List[5 * 64 + 1];
  UINTN Length = 0;
  List[0] = 0;
  for (UINTN Index = 0; Index < Count && Index < 64; ++Index)
    Length += UnicodeSPrint(List + Length, sizeof(List) - Length * sizeof(CHAR16), Index == 0 ? u"%04X" : u",%04X",
                            Numbers[Index]);
  Marker(u"boot-order %s %s", When, List);
  for (UINTN Index = 0; Index < Count; ++Index)
    ReportOption(When, Numbers[Index]);
}
