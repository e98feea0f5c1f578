// USB I/O of a simulated USB mass-storage stick (bulk-only, SCSI transparent): its descriptors and
// string descriptors come from the description. Transfers are not simulated; the stick's data is
// reached through the Block I/O on the same handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/MachineDevices.h"
#include "uefi/SystemTable.h"
#include "uefi/UsbIo.h"

namespace qv::host {

class UsbIoDevice {
public:
  // String descriptors are allocated from Bs's pool for the caller.
  UsbIoDevice(EFI_BOOT_SERVICES *Bs, const UsbDeviceInfo &Info);
  ~UsbIoDevice();
  UsbIoDevice(const UsbIoDevice &) = delete;
  UsbIoDevice &operator=(const UsbIoDevice &) = delete;
  EFI_USB_IO_PROTOCOL *Protocol();

  const EFI_USB_DEVICE_DESCRIPTOR &Device() const { return mDevice; }
  const EFI_USB_CONFIG_DESCRIPTOR &Config() const { return mConfig; }
  const EFI_USB_INTERFACE_DESCRIPTOR &Interface() const { return mInterface; }
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a null Out; EFI_NOT_FOUND past the interface's endpoints.
  [[nodiscard]] EFI_STATUS Endpoint(UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Out) const;
  // EFI_SUCCESS with *String a pool copy; EFI_INVALID_PARAMETER for a null String; EFI_NOT_FOUND for
  // a language other than 0x0409 or an index without a string; EFI_OUT_OF_RESOURCES.
  [[nodiscard]] EFI_STATUS String(UINT16 Language, UINT8 Index, CHAR16 **String) const;
  uint16_t *Languages() { return &mLanguage; }

  struct INSTANCE;

private:
  EFI_BOOT_SERVICES *mBs;
  EFI_USB_DEVICE_DESCRIPTOR mDevice{};
  EFI_USB_CONFIG_DESCRIPTOR mConfig{};
  EFI_USB_INTERFACE_DESCRIPTOR mInterface{};
  EFI_USB_ENDPOINT_DESCRIPTOR mEndpoints[2]{};
  std::vector<std::u16string> mStrings; // index 1.. in order
  uint16_t mLanguage = USB_LANGUAGE_EN_US;
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
