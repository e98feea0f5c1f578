// EFI_STATUS values as reports and scenarios write them: "0x8000000000000003" and "EFI_UNSUPPORTED".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::host::qvsim {

std::string StatusHex(uint64_t Status); // "0x0", "0x800000000000000e"
// The EFI_... name, or the hex form for a value without a name.
std::string StatusName(uint64_t Status);
// A name ("EFI_NOT_FOUND") or a number ("0x800000000000000E", "14"). Nullopt otherwise.
std::optional<uint64_t> ParseStatus(std::string_view Text);

} // namespace qv::host::qvsim
