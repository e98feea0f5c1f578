/*
 * Converts device paths between text and bytes through the kit's converters. Both directions call
 * EnsureHostKit before converting and copy the pool result into a standard container, so callers
 * never handle pool memory.
 */
#include "DevicePathBytes.h"

#include "HostKit.h"
#include "ValueText.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"

namespace qv::host::qvsim {

std::optional<std::vector<uint8_t>> DevicePathFromText(std::string_view Text, std::string &Error) {
  EnsureHostKit();
  std::u16string Wide = Utf16FromUtf8(Text);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ConvertTextToDevicePath(Wide.c_str()));
  if (!Path) {
    Error = "'" + std::string(Text) + "' is not device-path text (a node has malformed arguments)";
    return std::nullopt;
  }
  auto *Bytes = reinterpret_cast<const uint8_t *>(Path.Get());
  return std::vector<uint8_t>(Bytes, Bytes + GetDevicePathSize(Path.Get()));
}

std::string DevicePathText(const std::vector<uint8_t> &Bytes) {
  // No bytes and bytes the converter gives no text for both end as an empty string.
  if (Bytes.empty()) return {};
  EnsureHostKit();
  PoolPtr<CHAR16> Text(ConvertDevicePathBytesToText(Bytes.data(), Bytes.size(), FALSE, FALSE));
  return Text ? Utf8FromUtf16(Text.Get()) : std::string();
}

} // namespace qv::host::qvsim
