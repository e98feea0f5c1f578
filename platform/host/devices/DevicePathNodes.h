// Device paths of the simulated devices, built as host-owned bytes: a handle's path lives as long as
// the device object, so no pool allocation shows up as a leak of the boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "uefi/DevicePath.h"

namespace qv::host {

// A node of type T with its header set; the caller fills the payload.
template <class T> T MakeNode(UINT8 Type, UINT8 SubType) {
  T Node{};
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = UINT8(sizeof(T) & 0xFF);
  Node.Header.Length[1] = UINT8(sizeof(T) >> 8);
  return Node;
}

// Path (terminated, or empty for none) with Node added before its end node.
std::vector<uint8_t> AppendNodeBytes(const std::vector<uint8_t> &Path, const void *Node, size_t Size);
template <class T> std::vector<uint8_t> AppendNode(const std::vector<uint8_t> &Path, const T &Node) {
  return AppendNodeBytes(Path, &Node, sizeof(T));
}

// PciRoot(0x0): the ACPI node of the PNP0A03 host bridge with UID 0, then the end node.
std::vector<uint8_t> PciRootDevicePath();

} // namespace qv::host
