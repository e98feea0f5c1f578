#include "devices/UsbIoDevice.h"

#include <cstring>

#include "runtime/HostText.h"

namespace qv::host {

struct UsbIoDevice::INSTANCE {
  EFI_USB_IO_PROTOCOL Protocol;
  UsbIoDevice *Owner;
};

namespace {

UsbIoDevice &Self(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<UsbIoDevice::INSTANCE *>(This)->Owner; }

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION, UINT32,
                                  VOID *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                         EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                           VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  *Out = Self(This).Device();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  *Out = Self(This).Config();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  *Out = Self(This).Interface();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Out) {
  return Self(This).Endpoint(Index, Out);
}
EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index, CHAR16 **String) {
  return Self(This).String(Language, Index, String);
}
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
  if (Table == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  *Table = Self(This).Languages();
  *Size = sizeof(UINT16);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *) { return EFI_SUCCESS; }

constexpr EFI_USB_IO_PROTOCOL kTemplate = {ControlTransfer,
                                           BulkTransfer,
                                           AsyncInterruptTransfer,
                                           SyncInterruptTransfer,
                                           IsochronousTransfer,
                                           AsyncIsochronousTransfer,
                                           GetDeviceDescriptor,
                                           GetConfigDescriptor,
                                           GetInterfaceDescriptor,
                                           GetEndpointDescriptor,
                                           GetStringDescriptor,
                                           GetSupportedLanguages,
                                           PortReset};

} // namespace

UsbIoDevice::UsbIoDevice(EFI_BOOT_SERVICES *Bs, const UsbDeviceInfo &Info) : mBs(Bs) {
  // Index 0 means "no string", so each present string takes the next index from 1.
  auto AddString = [this](const std::string &Text) -> UINT8 {
    if (Text.empty()) return 0;
    mStrings.push_back(Utf16FromUtf8(Text));
    return UINT8(mStrings.size());
  };
  bool SuperSpeed = Info.BcdUsb >= 0x0300;
  mDevice = {sizeof(EFI_USB_DEVICE_DESCRIPTOR),
             USB_DESC_TYPE_DEVICE,
             Info.BcdUsb,
             0,
             0,
             0,
             UINT8(SuperSpeed ? 9 : 64),
             Info.VendorId,
             Info.ProductId,
             Info.BcdDevice,
             0,
             0,
             0,
             1};
  mDevice.StrManufacturer = AddString(Info.Manufacturer);
  mDevice.StrProduct = AddString(Info.Product);
  mDevice.StrSerialNumber = AddString(Info.SerialNumber);
  mConfig = {sizeof(EFI_USB_CONFIG_DESCRIPTOR),
             USB_DESC_TYPE_CONFIG,
             UINT16(sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) +
                    2 * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR)),
             1,
             1,
             0,
             0x80, // bus powered
             50};  // 100 mA
  mInterface = {sizeof(EFI_USB_INTERFACE_DESCRIPTOR),
                USB_DESC_TYPE_INTERFACE,
                0,
                0,
                2,
                USB_MASS_STORE_CLASS,
                USB_MASS_STORE_SCSI,
                USB_MASS_STORE_BOT,
                0};
  mEndpoints[0] = {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, 0x02, Info.BulkMaxPacket, 0};
  mEndpoints[1] = {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x02, 0x02, Info.BulkMaxPacket, 0};
  mInstance = std::make_unique<INSTANCE>(INSTANCE{kTemplate, this});
}

EFI_USB_IO_PROTOCOL *UsbIoDevice::Protocol() { return &mInstance->Protocol; }

EFI_STATUS UsbIoDevice::Endpoint(UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Out) const {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Index >= mInterface.NumEndpoints) return EFI_NOT_FOUND;
  *Out = mEndpoints[Index];
  return EFI_SUCCESS;
}

EFI_STATUS UsbIoDevice::String(UINT16 Language, UINT8 Index, CHAR16 **String) const {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  if (Language != mLanguage || Index == 0 || Index > mStrings.size()) return EFI_NOT_FOUND;
  const std::u16string &Text = mStrings[Index - 1];
  VOID *Memory = nullptr;
  EFI_STATUS Status = mBs->AllocatePool(EfiBootServicesData, (Text.size() + 1) * sizeof(CHAR16), &Memory);
  if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Memory, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  *String = static_cast<CHAR16 *>(Memory);
  return EFI_SUCCESS;
}

UsbIoDevice::~UsbIoDevice() = default;

} // namespace qv::host
