// USB I/O of a simulated USB mass-storage stick (bulk-only, SCSI transparent): its descriptors and
// string descriptors come from the description, decoded by UsbGetStringDescriptor as a bus driver
// does, or raw through a GET_DESCRIPTOR control request. No other transfer is simulated; the stick's
// data is reached through the Block I/O on the same handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // EFI_SUCCESS with *String a pool copy of the characters the descriptor's bLength covers (an odd
  // byte dropped); EFI_INVALID_PARAMETER for a null String; EFI_NOT_FOUND for a language the device
  // does not offer or an index without a string; EFI_DEVICE_ERROR for a descriptor shorter than 2
  // bytes, with a bLength below 2 or of another type; EFI_OUT_OF_RESOURCES.
  [[nodiscard]] EFI_STATUS String(UINT16 Language, UINT8 Index, CHAR16 **String) const;
  // A standard GET_DESCRIPTOR (device, configuration with its interface and endpoints, string,
  // string 0 the language table): EFI_SUCCESS with at most the request's and the buffer's length of
  // it; anything else, or a string the device lacks, stalls: EFI_DEVICE_ERROR with *Status
  // EFI_USB_ERR_STALL. EFI_INVALID_PARAMETER for a null Data with a length.
  [[nodiscard]] EFI_STATUS Control(const EFI_USB_DEVICE_REQUEST &Request, EFI_USB_DATA_DIRECTION Direction, VOID *Data,
                                   UINTN DataLength, UINT32 *Status) const;
  uint16_t *Languages() { return mLanguages.data(); }
  size_t LanguageCount() const { return mLanguages.size(); }

  struct INSTANCE;

private:
  EFI_BOOT_SERVICES *mBs;
  EFI_USB_DEVICE_DESCRIPTOR mDevice{};
  EFI_USB_CONFIG_DESCRIPTOR mConfig{};
  EFI_USB_INTERFACE_DESCRIPTOR mInterface{};
  EFI_USB_ENDPOINT_DESCRIPTOR mEndpoints[2]{};
  bool Offers(UINT16 Language) const;
  const UsbStringBytes *StringBytes(UINT16 Language, UINT8 Index) const;
  std::optional<std::vector<uint8_t>> Descriptor(UINT8 Type, UINT8 Index, UINT16 Language) const;

  std::vector<UsbStringBytes> mStrings; // index 1.. in order
  std::vector<uint16_t> mLanguages;
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
