/*
 * Builds device paths as new byte vectors that finish with an end node, leaving the input path
 * unchanged.
 */
#include "devices/DevicePathNodes.h"

namespace qv::host {

std::vector<uint8_t> AppendNodeBytes(const std::vector<uint8_t> &Path, const void *Node, size_t Size) {
  // Cuts the old end node before appending. An empty path has none, so nothing is removed; any
  // other path must already end in one.
  std::vector<uint8_t> Out(Path.begin(), Path.end() - (Path.empty() ? 0 : sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  auto *Bytes = static_cast<const uint8_t *>(Node);
  Out.insert(Out.end(), Bytes, Bytes + Size);
  const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  Out.insert(Out.end(), End, End + sizeof(End));
  return Out;
}

std::vector<uint8_t> PciRootDevicePath() {
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = EISA_PNP_ID(0x0A03);
  Root.UID = 0;
  return AppendNode({}, Root);
}

} // namespace qv::host
