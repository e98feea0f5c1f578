// Text forms of the values scenarios, reports and `qvsim vars` show: hex bytes, GUIDs in registry
// format (with the scenario aliases), variable attribute names and UTF-16 names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/HostText.h"
#include "uefi/Guid.h"

namespace qv::host::qvsim {

// Lower-case hex, no separators ("0001ff"): the JSON report's form.
std::string HexCompact(const std::vector<uint8_t> &Bytes);
// Lower-case hex with a space between bytes ("00 01 ff"): the readable form of diffs.
std::string HexSpaced(const std::vector<uint8_t> &Bytes);
// Two hex digits a byte; spaces, tabs, newlines, ':' and '-' between bytes are ignored. Nullopt on an
// odd digit count or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view Text);

// Registry format in either case, or an alias ("global", "qv"). Nullopt when it is neither.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

// The alias a GUID has in scenarios ("global"), or the registry text.
std::string GuidShortText(const EFI_GUID &Guid);

// "NV|BS|RT" (scenario form) or "NV+BS+RT" (dump form, Separator '+'). Unnamed bits as 0x... at the end.
std::string AttributesText(uint32_t Attributes, char Separator = '|');
// Names joined by '|' ("NV|BS|RT"), or a number ("7", "0x7"). Nullopt on an unknown name.
std::optional<uint32_t> ParseAttributes(std::string_view Text);

// Decimal or 0x-prefixed hex, the whole text; nullopt otherwise or on overflow.
std::optional<uint64_t> ParseNumber(std::string_view Text);

// 'GUID:Name', as `qvsim vars` and the expectation diffs name a variable.
std::string VariableLabel(const std::u16string &Name, const EFI_GUID &Guid);

// The scenario aliases: a GUID namespace the drivers of this project share.
constexpr EFI_GUID kQvVariableGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};

} // namespace qv::host::qvsim
