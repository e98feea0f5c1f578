// Configuration strings of HII Config Routing: <MultiConfigRequest>, <MultiConfigResp> and
// <MultiConfigAltResp> text (GUID=...&NAME=...&PATH=...[&ALTCFG=...] then OFFSET/WIDTH/VALUE or
// name/value elements). Parsing is pure: a UTF-16 view in, sections with their text ranges out, so
// Progress pointers can be computed from the ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Guid.h"

namespace qv::host::hii {

struct ConfigElement {
  enum class Kind { Block, NameValue };
  Kind Type = Kind::Block;
  size_t Begin = 0; // index of the '&' before the element's first key (0 for the first element of a headerless string)
  size_t End = 0;   // one past the element's last character
  size_t WidthEnd = 0; // Block: one past the WIDTH value, where BlockToConfig inserts &VALUE=
  uint64_t Offset = 0;
  uint64_t Width = 0;
  std::optional<std::vector<uint8_t>> Value; // Block: memory order (the text is byte-reversed), Width bytes
  std::u16string Label;                      // NameValue
  std::optional<std::u16string> Text;        // NameValue: what follows '=', when present
};

struct ConfigSection {
  size_t Begin = 0; // index of 'G' of GUID= (0 when the string has no header)
  size_t End = 0;   // one past the last character of the section
  bool HasHeader = false;
  EFI_GUID Guid{};
  std::u16string Name;
  std::vector<uint8_t> Path; // device path bytes as written
  size_t HeaderEnd = 0;      // one past the PATH value (before any &ALTCFG=)
  std::optional<uint16_t> AltCfgId;
  std::vector<ConfigElement> Elements;
};

struct ConfigParse {
  bool Ok = false;
  size_t ErrorAt = 0; // the '&' before the pair in error, or 0 for the first pair
  std::string Error;
  std::vector<ConfigSection> Sections;
};

enum class HeaderRule { Required, Optional };

// Every section must begin with GUID=, NAME=, PATH= in that order unless Header is Optional, in which
// case a string that starts with a body element forms one headerless section. Hex digits may be of
// either case; GUID, NAME, PATH and VALUE need whole bytes (NAME whole UTF-16 units).
ConfigParse ParseConfigString(std::u16string_view Text, HeaderRule Header = HeaderRule::Required);

// Lower-case hex of Bytes in the order given.
std::u16string HexText(std::span<const uint8_t> Bytes);
// "GUID=<memory-order hex>&NAME=<4 hex per unit>&PATH=<device path hex>", as OVMF's browser writes it.
std::u16string ConfigHeaderText(const EFI_GUID &Guid, std::u16string_view Name, std::span<const uint8_t> Path);
// "&OFFSET=<hex>&WIDTH=<hex, at least 4 digits>", the browser's request for one block.
std::u16string BlockRequestText(uint64_t Offset, uint64_t Width);
// "&VALUE=<hex>" with the bytes reversed, as BlockToConfig writes it on OVMF.
std::u16string BlockValueText(std::span<const uint8_t> Bytes);

} // namespace qv::host::hii
