// LoadImage's third source after Simple File System and Load File: an Fv(<volume>)/FvFile(<file>)
// path read through the volume's Firmware Volume 2 protocol, as the DXE core loads drivers and the
// boot manager loads the shell from flash.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/Uefi.h"

namespace qv::host {

class Core;

// The PE32 section of the file the path names: Bytes the image, DeviceHandle the volume's handle,
// FilePath the FvFile node and the end node (as the loaded image's FilePath).
// EFI_SUCCESS; EFI_NOT_FOUND when no volume's path is a prefix of DevicePath, what follows is not
// one FvFile node, or the file has no PE32 section; else what ReadSection returned.
EFI_STATUS ReadFromFirmwareVolume(Core &C, EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Bytes,
                                  EFI_HANDLE *DeviceHandle, std::vector<uint8_t> &FilePath);

} // namespace qv::host
