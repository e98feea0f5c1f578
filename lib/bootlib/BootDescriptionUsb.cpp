#include "bootlib/BootDescriptionProviders.h"
#include "bootlib/DeviceStrings.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "uefi/UsbIo.h"

namespace {

constexpr UINT32 STRING_REQUEST_TIMEOUT_MS = 500;
constexpr UINTN MAX_STRING_CHARS =
    (USB_STRING_DESCRIPTOR_MAX_SIZE - offsetof(EFI_USB_STRING_DESCRIPTOR, String)) / sizeof(CHAR16);

struct STRING_SLOT {
  UINT8 Bytes[USB_STRING_DESCRIPTOR_MAX_SIZE];
};

BOOLEAN TransferStringDescriptor(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, UINT8 *Bytes, UINTN Size) {
  EFI_USB_DEVICE_REQUEST Request = {USB_REQ_TYPE_STANDARD_DEVICE_IN, USB_REQ_GET_DESCRIPTOR,
                                    (UINT16)((USB_DESC_TYPE_STRING << 8) | Index), USB_LANGUAGE_EN_US, (UINT16)Size};
  UINT32 TransferStatus = EFI_USB_NOERROR;
  return !EFI_ERROR(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbDataIn, STRING_REQUEST_TIMEOUT_MS, Bytes, Size,
                                              &TransferStatus))
             ? TRUE
             : FALSE;
}

// The raw descriptor, so its length and type can be checked here: bus drivers differ in what they
// make of an odd or over-long one before UsbGetStringDescriptor hands it on. Usb I/O does not say
// how many bytes a control transfer brought, and a bLength that claims more than the device sent
// must not be read into the rest of the buffer; so the request goes into two buffers filled
// differently, and only the bytes the two agree on came from the device. *Size gets their count.
BOOLEAN RequestStringDescriptor(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, STRING_SLOT *Slot, UINTN *Size) {
  if (UsbIo->UsbControlTransfer == nullptr) return FALSE;
  STRING_SLOT Other;
  SetMem(Other.Bytes, sizeof(Other.Bytes), 0xFF);
  if (!TransferStringDescriptor(UsbIo, Index, Slot->Bytes, sizeof(Slot->Bytes)) ||
      !TransferStringDescriptor(UsbIo, Index, Other.Bytes, sizeof(Other.Bytes)))
    return FALSE;
  UINTN Sent = 0;
  while (Sent < sizeof(Slot->Bytes) && Slot->Bytes[Sent] == Other.Bytes[Sent])
    ++Sent;
  *Size = Sent;
  return TRUE;
}

// A bus driver that takes no requests from us still hands out the decoded string: it is put back
// into descriptor form, so one parser judges both.
BOOLEAN DecodedStringDescriptor(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, STRING_SLOT *Slot, UINTN *Size) {
  if (UsbIo->UsbGetStringDescriptor == nullptr) return FALSE;
  PoolPtr<CHAR16> String;
  if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, USB_LANGUAGE_EN_US, Index, String.Receive()))) return FALSE;
  if (!String) return FALSE;
  UINTN Count = StrnLenS(String.Get(), MAX_STRING_CHARS);
  Slot->Bytes[0] = (UINT8)(offsetof(EFI_USB_STRING_DESCRIPTOR, String) + Count * sizeof(CHAR16));
  Slot->Bytes[1] = USB_DESC_TYPE_STRING;
  CopyMem(&Slot->Bytes[offsetof(EFI_USB_STRING_DESCRIPTOR, String)], String.Get(), Count * sizeof(CHAR16));
  *Size = Slot->Bytes[0];
  return TRUE;
}

QV_USB_STRING_BYTES ReadString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, STRING_SLOT *Slot) {
  QV_USB_STRING_BYTES Read = {nullptr, 0};
  if (Index == 0) return Read;
  ZeroMem(Slot, sizeof(*Slot));
  UINTN Size = 0;
  if (!RequestStringDescriptor(UsbIo, Index, Slot, &Size) && !DecodedStringDescriptor(UsbIo, Index, Slot, &Size))
    return Read;
  Read.Descriptor = Slot->Bytes;
  Read.Size = Size;
  return Read;
}

} // namespace

EFI_STATUS DescribeByUsbStrings(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out) {
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, &UsbIo));
  if (UsbIo == nullptr || UsbIo->UsbGetDeviceDescriptor == nullptr) return EFI_UNSUPPORTED;
  EFI_USB_DEVICE_DESCRIPTOR Device = {};
  RETURN_IF_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device));

  QV_USB_DEVICE_STRINGS Strings = {};
  Strings.DeviceDescriptor = &Device;
  Strings.DeviceDescriptorSize = sizeof(Device);
  UINT16 *Languages = nullptr;
  UINT16 LanguagesSize = 0;
  if (UsbIo->UsbGetSupportedLanguages != nullptr &&
      !EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &LanguagesSize))) {
    Strings.Languages = Languages;
    Strings.LanguagesSize = Languages != nullptr ? LanguagesSize : 0;
  }
  STRING_SLOT Manufacturer;
  STRING_SLOT Product;
  STRING_SLOT SerialNumber;
  Strings.Manufacturer = ReadString(UsbIo, Device.StrManufacturer, &Manufacturer);
  Strings.Product = ReadString(UsbIo, Device.StrProduct, &Product);
  Strings.SerialNumber = ReadString(UsbIo, Device.StrSerialNumber, &SerialNumber);
  return DescribeUsbStrings(&Strings, Out);
}
