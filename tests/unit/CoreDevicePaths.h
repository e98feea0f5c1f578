// Device paths built as bytes for the core's tests: PCI root, PCI nodes and file nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/DevicePath.h"

namespace qv::host::test {

// Assembles a UEFI device path as raw bytes. Root, Pci and File each append one node through Node
// and return the builder, so calls chain in path order; End returns a copy closed by the end node,
// and AsPath views such a vector as a protocol pointer.
class PathBuilder {
public:
  PathBuilder &Root(uint32_t Uid) {
    // Only the low byte of Uid is kept.
    return Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, uint8_t(Uid), 0, 0, 0});
  }
  PathBuilder &Pci(uint8_t Device, uint8_t Function) {
    return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
  }
  PathBuilder &File(const std::u16string &Name) {
    std::vector<uint8_t> Data;
    for (char16_t Ch : Name + u'\0') {
      Data.push_back(uint8_t(Ch));
      Data.push_back(uint8_t(Ch >> 8));
    }
    return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Data);
  }
  std::vector<uint8_t> End() const {
    std::vector<uint8_t> Out = Bytes;
    Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Out;
  }

private:
  PathBuilder &Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Data) {
    // The length includes the four header bytes: a PCI node with two data bytes stores 6, low byte
    // first.
    size_t Length = 4 + Data.size();
    Bytes.insert(Bytes.end(), {Type, SubType, uint8_t(Length), uint8_t(Length >> 8)});
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  std::vector<uint8_t> Bytes;
};

// The pointer is good only while the vector lives and is not resized.
inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<uint8_t> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

} // namespace qv::host::test
