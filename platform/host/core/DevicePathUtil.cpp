/*
 * Measures, builds and reads device paths as raw bytes. Sizes are found by walking node headers up
 * to kMaxDevicePathBytes, with SIZE_MAX as the failure value. FilePathNodes relies on that walk to
 * validate the node lengths before it reads any names, while FilePathDevicePath produces the
 * single-node form that it can read back.
 */
#include "core/DevicePathUtil.h"

#include <cstring>

#include "kit/DevicePathLib.h"

namespace qv::host {

// Returns the bytes before the first end node of any subtype, so a path that is only an end node
// gives 0.
size_t DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return SIZE_MAX;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= kMaxDevicePathBytes) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    UINT16 Length = DevicePathNodeLength(Node);
    // A length below the header size could not be stepped over; zero would keep the loop on the
    // same node.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return SIZE_MAX;
    if (Node->Type == END_DEVICE_PATH_TYPE) return Offset;
    Offset += Length;
  }
  return SIZE_MAX;
}

// The firmware's own rule (the kit's), so the core accepts exactly the paths drivers can size.
size_t DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = GetDevicePathSizeBounded(Path, kMaxDevicePathBytes);
  return Size == 0 ? SIZE_MAX : Size;
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node != nullptr && Node->Type == END_DEVICE_PATH_TYPE; }

std::vector<uint8_t> FilePathDevicePath(const std::u16string &Name) {
  // Counts the terminator: "a.efi" takes 4 + 6 * 2 = 16 bytes, and the end node brings the buffer
  // to 20. The zero fill supplies the terminator and the end node's high length byte.
  size_t NodeLength = SIZE_OF_FILEPATH_DEVICE_PATH + (Name.size() + 1) * sizeof(CHAR16);
  std::vector<uint8_t> Bytes(NodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL), 0);
  Bytes[0] = MEDIA_DEVICE_PATH;
  Bytes[1] = MEDIA_FILEPATH_DP;
  Bytes[2] = static_cast<uint8_t>(NodeLength);
  Bytes[3] = static_cast<uint8_t>(NodeLength >> 8);
  std::memcpy(Bytes.data() + SIZE_OF_FILEPATH_DEVICE_PATH, Name.data(), Name.size() * sizeof(CHAR16));
  uint8_t *End = Bytes.data() + NodeLength;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return Bytes;
}

// Accepts only paths made entirely of file path nodes. Names is appended to as the walk goes, so
// it may hold earlier names when the result is false.
bool FilePathNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<std::u16string> &Names) {
  size_t Size = DevicePathPrefixSize(Path);
  if (Size == SIZE_MAX || Size == 0) return false;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  for (size_t Offset = 0; Offset < Size;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    UINT16 Length = DevicePathNodeLength(Node);
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return false;
    std::u16string Name((Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16), u'\0');
    std::memcpy(Name.data(), Bytes + Offset + SIZE_OF_FILEPATH_DEVICE_PATH, Name.size() * sizeof(CHAR16));
    while (!Name.empty() && Name.back() == u'\0')
      Name.pop_back();
    Names.push_back(Name);
    Offset += Length;
  }
  return true;
}

} // namespace qv::host
