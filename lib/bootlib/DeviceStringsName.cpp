#include "bootlib/DeviceStrings.h"

namespace {

UINTN ScanBound(UINTN MaxLength) { return MaxLength < QV_DEVICE_NAME_MAX_SCAN ? MaxLength : QV_DEVICE_NAME_MAX_SCAN; }

// Where the last word of a text without trailing spaces starts: after its last space, or 0.
UINTN LastWordStart(const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = Length; Index > 0; --Index) {
    if (Text[Index - 1] == u' ') return Index;
  }
  return 0;
}

} // namespace

EFI_STATUS DescribeControllerChildName(const VOID *Name, UINTN MaxLength, QV_DESCRIPTION_TEXT *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Name == nullptr) return EFI_NOT_FOUND;
  // The whole name first, by the text rules, so that tabs or double spaces cannot hide the last word.
  CHAR16 Whole[QV_DEVICE_NAME_MAX_SCAN + 1];
  DescriptionBuilder Words(Whole, QV_DEVICE_NAME_MAX_SCAN);
  Words.AddUtf16(Name, ScanBound(MaxLength));
  Words.TrimTrailingSpaces();
  UINTN SerialStart = LastWordStart(Whole, Words.Length());
  UINTN ModelLength = SerialStart == 0 ? Words.Length() : SerialStart - 1;
  const CHAR16 *Serial = SerialStart == 0 ? nullptr : Whole + SerialStart;
  UINTN SerialLength = SerialStart == 0 ? 0 : Words.Length() - SerialStart;

  CHAR16 Buffer[QV_DESCRIPTION_MAX_LENGTH + 1];
  DescriptionBuilder Text(Buffer, QV_DESCRIPTION_MAX_LENGTH);
  for (UINTN Index = 0; Index < ModelLength && Index < QV_CHILD_MODEL_MAX_LENGTH; ++Index)
    Text.AddChar(Whole[Index]);
  // A model cut inside a run of words may end in a space; the separator below is the only one.
  Text.TrimTrailingSpaces();
  if (Serial != nullptr) {
    Text.AddChar(u' ');
    for (UINTN Index = 0; Index < SerialLength && Index < QV_CHILD_SERIAL_MAX_LENGTH; ++Index)
      Text.AddChar(Serial[Index]);
  }
  return FinishDescription(Text.Text(), Text.Length(), Out);
}

EFI_STATUS DescribeDeviceName(const VOID *Name, UINTN MaxLength, QV_DESCRIPTION_TEXT *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Name == nullptr) return EFI_NOT_FOUND;
  CHAR16 Buffer[QV_DESCRIPTION_MAX_LENGTH + 1];
  DescriptionBuilder Text(Buffer, QV_DESCRIPTION_MAX_LENGTH);
  Text.AddUtf16(Name, ScanBound(MaxLength));
  return FinishDescription(Text.Text(), Text.Length(), Out);
}
