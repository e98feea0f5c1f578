/*
 * Converts bytes, GUIDs, variable attributes and numbers to text and parses them back. Small
 * tables of aliases and attribute names are searched in both directions, and the hex parsers share
 * one digit reader. Parsers report bad input as nullopt and never return a partial result, so
 * callers must test before they use the value.
 */
#include "ValueText.h"

#include <cstdio>

#include "uefi/SystemTable.h"

namespace qv::host::qvsim {
namespace {

struct GuidAlias {
  const char *Name;
  EFI_GUID Guid;
};

// An alias added here is both accepted by ParseGuid and written by GuidShortText.
const GuidAlias kGuidAliases[] = {
    {"global", gEfiGlobalVariableGuid},
    {"qv", kQvVariableGuid},
};

struct AttributeName {
  uint32_t Bit;
  const char *Name;
};

// The short names dmpstore-style dumps use, in bit order.
const AttributeName kAttributeNames[] = {
    {EFI_VARIABLE_NON_VOLATILE, "NV"},
    {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
    {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
    {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
    {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
    {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
    {EFI_VARIABLE_APPEND_WRITE, "AP"},
    {EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, "EA"},
};

// Returns -1 for anything but a hex digit; callers must check the sign before they use the value.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsByteSeparator(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == ':' || C == '-'; }

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ')
    Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ')
    Text.remove_suffix(1);
  return Text;
}

// Parses exactly Digits hex digits at Text[Pos...].
std::optional<uint64_t> HexField(std::string_view Text, size_t Pos, size_t Digits) {
  // Refuses a field that would run past the end, which keeps the reads below in bounds.
  if (Pos + Digits > Text.size()) return std::nullopt;
  uint64_t Value = 0;
  for (size_t I = 0; I < Digits; ++I) {
    int D = HexDigit(Text[Pos + I]);
    if (D < 0) return std::nullopt;
    Value = (Value << 4) | static_cast<uint64_t>(D);
  }
  return Value;
}

std::optional<uint32_t> AttributeBit(std::string_view Name) {
  for (const auto &Entry : kAttributeNames) {
    if (Name == Entry.Name) return Entry.Bit;
  }
  return std::nullopt;
}

} // namespace

std::string HexCompact(const std::vector<uint8_t> &Bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    Text += kDigits[B >> 4];
    Text += kDigits[B & 0xf];
  }
  return Text;
}

std::string HexSpaced(const std::vector<uint8_t> &Bytes) {
  std::string Compact = HexCompact(Bytes);
  std::string Text;
  for (size_t I = 0; I < Compact.size(); I += 2) {
    if (I != 0) Text += ' ';
    Text.append(Compact, I, 2);
  }
  return Text;
}

// Separators are skipped only between pairs: "00:01-ff" gives three bytes, but "0 1" fails because
// the pair at 0 contains a space. Text that is empty or all separators gives an empty vector, not
// nullopt.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view Text) {
  std::vector<uint8_t> Bytes;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    if (IsByteSeparator(Text[Pos])) {
      ++Pos;
      continue;
    }
    auto Byte = HexField(Text, Pos, 2);
    if (!Byte) return std::nullopt;
    Bytes.push_back(static_cast<uint8_t>(*Byte));
    Pos += 2;
  }
  return Bytes;
}

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  for (const auto &Alias : kGuidAliases) {
    if (Text == Alias.Name) return Alias.Guid;
  }
  // The length is tested first, so the four hyphen positions exist when they are read.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  auto D1 = HexField(Text, 0, 8);
  auto D2 = HexField(Text, 9, 4);
  auto D3 = HexField(Text, 14, 4);
  if (!D1 || !D2 || !D3) return std::nullopt;
  EFI_GUID Guid{static_cast<uint32_t>(*D1), static_cast<uint16_t>(*D2), static_cast<uint16_t>(*D3), {}};
  // The start of each remaining byte's two digits; the jump from 21 to 24 steps over the last
  // hyphen.
  static const size_t kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t I = 0; I < 8; ++I) {
    auto Byte = HexField(Text, kByteOffsets[I], 2);
    if (!Byte) return std::nullopt;
    Guid.Data4[I] = static_cast<uint8_t>(*Byte);
  }
  return Guid;
}

std::string GuidShortText(const EFI_GUID &Guid) {
  for (const auto &Alias : kGuidAliases) {
    if (Alias.Guid == Guid) return Alias.Name;
  }
  return GuidText(Guid);
}

std::string AttributesText(uint32_t Attributes, char Separator) {
  std::string Text;
  // Named bits are cleared from Rest as they are written, so what remains has no name: 0x107
  // becomes "NV|BS|RT|0x100".
  uint32_t Rest = Attributes;
  for (const auto &Entry : kAttributeNames) {
    if ((Attributes & Entry.Bit) == 0) continue;
    if (!Text.empty()) Text += Separator;
    Text += Entry.Name;
    Rest &= ~Entry.Bit;
  }
  if (Rest != 0) {
    char Number[16];
    std::snprintf(Number, sizeof(Number), "0x%X", Rest);
    if (!Text.empty()) Text += Separator;
    Text += Number;
  }
  // No bits set gives "0" instead of an empty text, and ParseAttributes reads that back as a
  // number.
  return Text.empty() ? "0" : Text;
}

std::optional<uint32_t> ParseAttributes(std::string_view Text) {
  if (auto Number = ParseNumber(Trim(Text))) {
    if (*Number > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*Number);
  }
  uint32_t Attributes = 0;
  while (true) {
    size_t Bar = Text.find('|');
    // Without a further bar the length is npos and substr takes all that is left. An empty part,
    // as in "NV||BS" or "NV|", matches no name and fails the whole text.
    auto Bit = AttributeBit(Trim(Text.substr(0, Bar)));
    if (!Bit) return std::nullopt;
    Attributes |= *Bit;
    if (Bar == std::string_view::npos) return Attributes;
    Text.remove_prefix(Bar + 1);
  }
}

std::optional<uint64_t> ParseNumber(std::string_view Text) {
  if (Text.empty()) return std::nullopt;
  uint64_t Base = 10;
  // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the x.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  uint64_t Value = 0;
  for (char C : Text) {
    int D = HexDigit(C);
    if (D < 0 || static_cast<uint64_t>(D) >= Base) return std::nullopt;
    // Tested before multiplying, since the product itself could wrap. For 18446744073709551616 the
    // last digit is 6, the limit is 1844674407370955160 and Value is one above it, so the text is
    // refused.
    if (Value > (UINT64_MAX - static_cast<uint64_t>(D)) / Base) return std::nullopt;
    Value = Value * Base + static_cast<uint64_t>(D);
  }
  return Value;
}

std::string VariableLabel(const std::u16string &Name, const EFI_GUID &Guid) {
  return GuidText(Guid) + ":" + Utf8FromUtf16(Name);
}

} // namespace qv::host::qvsim
