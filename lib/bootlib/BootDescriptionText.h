// The rules every boot description follows, whichever provider made it: sources end at their first
// NUL, other control characters count as spaces, runs of spaces collapse to one, leading spaces are
// dropped, and the whole text is cut at QV_DESCRIPTION_MAX_LENGTH characters. A single trailing
// space these rules leave is kept: stored options are compared by their exact text, and the same
// device must give the same text every boot. Pure: no service calls.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN QV_DESCRIPTION_MAX_LENGTH = 128;

// A finished description: 1 to QV_DESCRIPTION_MAX_LENGTH characters, terminated.
struct QV_DESCRIPTION_TEXT {
  CHAR16 Text[QV_DESCRIPTION_MAX_LENGTH + 1];
  UINTN Length;
};

// Collects characters by the rules above into a caller buffer of Capacity characters plus a
// terminator; what does not fit is dropped. The Add functions read at most MaxCount characters and
// stop at a NUL; they read byte by byte, so sources may sit at any alignment.
class DescriptionBuilder {
public:
  DescriptionBuilder(CHAR16 *Buffer, UINTN Capacity);
  DescriptionBuilder(const DescriptionBuilder &) = delete;
  DescriptionBuilder &operator=(const DescriptionBuilder &) = delete;

  VOID AddChar(CHAR16 Char);
  // UTF-16LE characters.
  VOID AddUtf16(const VOID *Chars, UINTN MaxCount);
  // One byte per character (ASCII, with the upper half taken as Latin-1), as ATA and SCSI store text.
  VOID AddBytes(const VOID *Bytes, UINTN MaxCount);
  VOID TrimTrailingSpaces();

  UINTN Length() const { return mLength; }
  const CHAR16 *Text() const { return mBuffer; }

private:
  CHAR16 *mBuffer;
  UINTN mCapacity;
  UINTN mLength = 0;
};

// The first QV_DESCRIPTION_MAX_LENGTH of Length characters of Text as a description.
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          Length is 0: an empty text is no text.
//   EFI_INVALID_PARAMETER  Text or Out null.
[[nodiscard]] EFI_STATUS FinishDescription(const CHAR16 *Text, UINTN Length, QV_DESCRIPTION_TEXT *Out);
