// Device-path text ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(...)/\EFI\BOOT\BOOTX64.EFI")
// to the binary device path a load option carries, through the kit's converter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::host::qvsim {

// The device path bytes, end node included. Nullopt with Error set when the text does not convert.
std::optional<std::vector<uint8_t>> DevicePathFromText(std::string_view Text, std::string &Error);

// The text OVMF prints for a device path (DisplayOnly and AllowShortcuts FALSE); "" when the bytes are
// not a well-formed path.
std::string DevicePathText(const std::vector<uint8_t> &Bytes);

} // namespace qv::host::qvsim
