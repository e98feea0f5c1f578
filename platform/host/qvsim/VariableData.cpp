/*
 * Builds the raw bytes of variable contents, with numbers and UTF-16 units written low byte first
 * whatever the host's byte order.
 */
#include "VariableData.h"

#include "ValueText.h"

namespace qv::host::qvsim {

std::vector<uint8_t> Utf16Data(std::string_view Utf8) {
  std::u16string Text = Utf16FromUtf8(Utf8);
  std::vector<uint8_t> Data;
  for (char16_t C : Text) {
    Data.push_back(static_cast<uint8_t>(C & 0xff));
    Data.push_back(static_cast<uint8_t>(C >> 8));
  }
  // The terminator is written even for an empty text, which gives two zero bytes.
  Data.push_back(0);
  Data.push_back(0);
  return Data;
}

// Size may be at most 8, as a larger one would shift by 64 bits or more. Higher bytes that do not
// fit are dropped: 0x1234 gives 34 12 for size 2 and 34 for size 1.
std::vector<uint8_t> LittleEndianData(uint64_t Value, size_t Size) {
  std::vector<uint8_t> Data(Size);
  for (size_t I = 0; I < Size; ++I)
    Data[I] = static_cast<uint8_t>(Value >> (8 * I));
  return Data;
}

std::vector<uint8_t> U16ListData(const std::vector<uint16_t> &Values) {
  std::vector<uint8_t> Data;
  for (uint16_t V : Values) {
    auto Bytes = LittleEndianData(V, 2);
    Data.insert(Data.end(), Bytes.begin(), Bytes.end());
  }
  return Data;
}

std::vector<uint8_t> LoadOptionData(uint32_t Attributes, std::string_view Description,
                                    const std::vector<uint8_t> &DevicePath, const std::vector<uint8_t> &OptionalData) {
  std::vector<uint8_t> Data = LittleEndianData(Attributes, 4);
  // The path length has only two bytes, so a path must stay below 65536 bytes.
  auto Length = LittleEndianData(DevicePath.size(), 2);
  auto Text = Utf16Data(Description);
  Data.insert(Data.end(), Length.begin(), Length.end());
  Data.insert(Data.end(), Text.begin(), Text.end());
  Data.insert(Data.end(), DevicePath.begin(), DevicePath.end());
  Data.insert(Data.end(), OptionalData.begin(), OptionalData.end());
  return Data;
}

} // namespace qv::host::qvsim
