// The byte layouts a scenario can give a variable's data in: UTF-16 strings, little-endian numbers,
// lists of UINT16 (BootOrder) and EFI_LOAD_OPTION records (Boot####).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::host::qvsim {

// UTF-16LE with the terminating NUL, as UEFI stores strings such as PlatformLang's neighbours.
std::vector<uint8_t> Utf16Data(std::string_view Utf8);
std::vector<uint8_t> LittleEndianData(uint64_t Value, size_t Size);
std::vector<uint8_t> U16ListData(const std::vector<uint16_t> &Values);
// EFI_LOAD_OPTION: attributes, FilePathListLength, the NUL-terminated description, the device path
// bytes as given (end node included), then the optional data.
std::vector<uint8_t> LoadOptionData(uint32_t Attributes, std::string_view Description,
                                    const std::vector<uint8_t> &DevicePath, const std::vector<uint8_t> &OptionalData);

} // namespace qv::host::qvsim
