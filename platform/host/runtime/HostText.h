// Text forms the host layers share: GUIDs in registry format and UTF-16 <-> UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uefi/Guid.h"

namespace qv::host {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C": upper case, as OVMF and dmpstore print GUIDs.
std::string GuidText(const EFI_GUID &Guid);

// Unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view Text);
// Stops at the first NUL or after MaxUnits units; null gives "".
std::string Utf8FromUtf16(const char16_t *Text, size_t MaxUnits = SIZE_MAX);
// Malformed sequences become U+FFFD.
std::u16string Utf16FromUtf8(std::string_view Text);

} // namespace qv::host
