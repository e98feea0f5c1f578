// Bounded walking of device paths handed in by image code: every node length is checked, so a
// corrupt path ends the walk instead of running off into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/DevicePath.h"

namespace qv::host {

constexpr size_t kMaxDevicePathBytes = 64 * 1024;

// Bytes before the first end node (of either kind), or SIZE_MAX when the path is malformed.
size_t DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Bytes up to and including the end-of-entire-path node, or SIZE_MAX when malformed.
size_t DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node);
// A file path node followed by the end node.
std::vector<uint8_t> FilePathDevicePath(const std::u16string &Name);
// The concatenated path names of the file path nodes at the start of Path (each node's name copied
// out, since it is unaligned); false when a node other than a file path node comes first.
bool FilePathNodes(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<std::u16string> &Names);

} // namespace qv::host
