// Disk Info of one simulated drive: fixed identification bytes under the interface GUID of its bus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "uefi/DiskInfo.h"

namespace qv::host {

struct DiskInfoData {
  EFI_GUID Interface{};
  std::vector<uint8_t> Inquiry;  // empty: Inquiry returns EFI_NOT_FOUND
  std::vector<uint8_t> Identify; // empty: Identify returns EFI_NOT_FOUND
  // IDE/AHCI only: channel (port) and device (port multiplier port); unset: WhichIde is EFI_UNSUPPORTED.
  std::optional<std::pair<uint32_t, uint32_t>> Ide;
  // NVMe: Identify Namespace data, returned after the controller data to a buffer that holds both.
  std::vector<uint8_t> IdentifyNamespace;
};

class DiskInfoDevice {
public:
  explicit DiskInfoDevice(DiskInfoData Data);
  ~DiskInfoDevice();
  DiskInfoDevice(const DiskInfoDevice &) = delete;
  DiskInfoDevice &operator=(const DiskInfoDevice &) = delete;
  EFI_DISK_INFO_PROTOCOL *Protocol();

  // EFI_SUCCESS with *Size set; EFI_INVALID_PARAMETER for a null size, or a null buffer with room;
  // EFI_BUFFER_TOO_SMALL with *Size set to what is needed; EFI_NOT_FOUND when the drive has no such data.
  [[nodiscard]] EFI_STATUS Inquiry(VOID *Buffer, UINT32 *Size) const;
  // As Inquiry; NVMe drives append the namespace data when the buffer holds both.
  [[nodiscard]] EFI_STATUS Identify(VOID *Buffer, UINT32 *Size) const;
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a null argument; EFI_UNSUPPORTED off IDE/AHCI.
  [[nodiscard]] EFI_STATUS WhichIde(UINT32 *Channel, UINT32 *Device) const;

  struct INSTANCE;

private:
  DiskInfoData mData;
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
