/*
 * Gathers device text into a caller's buffer and turns it into a finished description. The two
 * source readers decode and stop at a NUL, then hand each character to AddChar, which applies the
 * spacing and capacity rules. mLength excludes the terminator, which is rewritten after every
 * change, so Text() can be read at any point. FinishDescription does no filtering of its own.
 */
#include "bootlib/BootDescriptionText.h"

#include "kit/Memory.h"

namespace {

// C0 and C1 controls and DEL: device strings carry them as padding or garbage, never as text.
BOOLEAN IsControl(CHAR16 Char) { return Char < 0x20 || (Char >= 0x7F && Char <= 0x9F); }

} // namespace

DescriptionBuilder::DescriptionBuilder(CHAR16 *Buffer, UINTN Capacity) : mBuffer(Buffer), mCapacity(Capacity) {
  mBuffer[0] = 0;
}

VOID DescriptionBuilder::AddChar(CHAR16 Char) {
  if (IsControl(Char)) Char = u' ';
  // Looking at the last stored character is enough to collapse runs across separate Add calls.
  // With a capacity of 3, "A", tab, tab, "BC" is stored as "A B".
  if (Char == u' ' && (mLength == 0 || mBuffer[mLength - 1] == u' ')) return;
  if (mLength == mCapacity) return;
  mBuffer[mLength++] = Char;
  mBuffer[mLength] = 0;
}

VOID DescriptionBuilder::AddUtf16(const VOID *Chars, UINTN MaxCount) {
  if (Chars == nullptr) return;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Chars);
  for (UINTN Index = 0; Index < MaxCount; ++Index) {
    CHAR16 Char = (CHAR16)(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
    if (Char == 0) return;
    AddChar(Char);
  }
}

VOID DescriptionBuilder::AddBytes(const VOID *Source, UINTN MaxCount) {
  if (Source == nullptr) return;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < MaxCount && Bytes[Index] != 0; ++Index)
    AddChar(Bytes[Index]);
}

VOID DescriptionBuilder::TrimTrailingSpaces() {
  while (mLength > 0 && mBuffer[mLength - 1] == u' ')
    --mLength;
  mBuffer[mLength] = 0;
}

EFI_STATUS FinishDescription(const CHAR16 *Text, UINTN Length, QV_DESCRIPTION_TEXT *Out) {
  if (Text == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Length == 0) return EFI_NOT_FOUND;
  if (Length > QV_DESCRIPTION_MAX_LENGTH) Length = QV_DESCRIPTION_MAX_LENGTH;
  CopyMem(Out->Text, Text, Length * sizeof(CHAR16));
  Out->Text[Length] = 0;
  Out->Length = Length;
  return EFI_SUCCESS;
}
