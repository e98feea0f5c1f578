// The medium in a simulated drive: whole blocks of an image file under a copy-on-write overlay, or a
// blank disk in memory. It outlives the boots, so writes and media ids carry from one boot to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/MachineDevices.h"
#include "uefi/Status.h"

namespace qv::host {

class DiskMedium {
public:
  virtual ~DiskMedium() = default;
  virtual uint64_t BlockCount() const = 0;
  // Whole blocks inside the medium. EFI_SUCCESS, or EFI_DEVICE_ERROR when the backing fails.
  virtual EFI_STATUS Read(uint64_t Lba, uint32_t Blocks, uint8_t *Out) = 0;
  virtual EFI_STATUS Write(uint64_t Lba, uint32_t Blocks, const uint8_t *In) = 0;
  virtual EFI_STATUS Flush() { return EFI_SUCCESS; }
};

// The medium Disk describes: its Image through DiskImage (overlay Name in StateDir), or a blank
// SizeBytes in memory. Null with Error set when the image cannot be opened or the size is no block.
std::unique_ptr<DiskMedium> OpenDiskMedium(const DiskDescription &Disk, const std::string &StateDir,
                                           const std::string &Name, std::string &Error);

} // namespace qv::host
