/*
 * Formats GUIDs and converts between UTF-16 and UTF-8. Both directions go through 32-bit code
 * points: one joins surrogate pairs and hands each code to AppendUtf8, the other decodes bytes and
 * splits codes above U+FFFF into pairs.
 */
#include "runtime/HostText.h"

#include <cstdio>

namespace qv::host {

std::string GuidText(const EFI_GUID &Guid) {
  // The text takes 36 characters and the NUL.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

namespace {

// Picks the shortest form for the code and puts six bits in each trailing byte: U+20AC becomes E2
// 82 AC.
void AppendUtf8(std::string &Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// High surrogates come first in a pair and low ones second; the two ranges do not overlap.
bool IsHigh(uint32_t Unit) { return Unit >= 0xD800 && Unit < 0xDC00; }
bool IsLow(uint32_t Unit) { return Unit >= 0xDC00 && Unit < 0xE000; }

} // namespace

std::string Utf8FromUtf16(std::u16string_view Text) {
  std::string Out;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    uint32_t Code = Text[Index];
    if (IsHigh(Code) && Index + 1 < Text.size() && IsLow(Text[Index + 1])) {
      // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex. The increment consumes the low half, so
      // the loop does not visit it again.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[++Index] - 0xDC00);
    } else if (IsHigh(Code) || IsLow(Code)) {
      Code = 0xFFFD;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

std::string Utf8FromUtf16(const char16_t *Text, size_t MaxUnits) {
  if (Text == nullptr) return {};
  size_t Length = 0;
  // The limit is tested before the unit is read, so a buffer of MaxUnits units needs no NUL.
  while (Length < MaxUnits && Text[Length] != 0)
    ++Length;
  return Utf8FromUtf16(std::u16string_view(Text, Length));
}

std::u16string Utf16FromUtf8(std::string_view Text) {
  // Indexed by sequence length; keeps the payload bits of the lead byte.
  static const uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::u16string Out;
  size_t Index = 0;
  while (Index < Text.size()) {
    auto Lead = static_cast<uint8_t>(Text[Index]);
    size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
    // Only one byte is skipped, so decoding resumes at the next: a text ending in a cut-off E2 82
    // yields two U+FFFD.
    if (Length == 0 || Index + Length > Text.size()) {
      Out += u'\uFFFD';
      ++Index;
      continue;
    }
    uint32_t Code = Lead & kLeadMask[Length];
    for (size_t K = 1; K < Length; ++K)
      Code = (Code << 6) | (static_cast<uint8_t>(Text[Index + K]) & 0x3F);
    Index += Length;
    if (Code < 0x10000) {
      Out += static_cast<char16_t>(Code);
      continue;
    }
    // 1F600 less 10000 is F600 in hex, whose upper and lower ten bits give D83D and DE00.
    Code -= 0x10000;
    Out += static_cast<char16_t>(0xD800 | (Code >> 10));
    Out += static_cast<char16_t>(0xDC00 | (Code & 0x3FF));
  }
  return Out;
}

} // namespace qv::host
