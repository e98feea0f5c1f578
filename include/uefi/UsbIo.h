// USB I/O protocol (UEFI 2.10) and the standard USB descriptors it hands out (USB 2.0 ch. 9).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Type codes, found in the DescriptorType byte of the structures below. A GET_DESCRIPTOR request
// carries one in the high byte of Value: string descriptor 2 is asked for with 0x03 << 8 | 2 =
// 0x0302.
constexpr UINT8 USB_DESC_TYPE_DEVICE = 0x01;
constexpr UINT8 USB_DESC_TYPE_CONFIG = 0x02;
constexpr UINT8 USB_DESC_TYPE_STRING = 0x03;
constexpr UINT8 USB_DESC_TYPE_INTERFACE = 0x04;
constexpr UINT8 USB_DESC_TYPE_ENDPOINT = 0x05;

// Class, subclass and protocol belong together: only an interface descriptor matching all three is
// a disk speaking SCSI over the bulk-only transport.
constexpr UINT8 USB_MASS_STORE_CLASS = 0x08;
constexpr UINT8 USB_MASS_STORE_SCSI = 0x06; // SCSI transparent command set
constexpr UINT8 USB_MASS_STORE_BOT = 0x50;  // bulk-only transport
constexpr UINT16 USB_LANGUAGE_EN_US = 0x0409;

// The descriptors are byte-packed on the wire, so their 16-bit fields are unaligned.
#pragma pack(push, 1)
struct EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal, so 0x0200 means 2.00; compare it as hex digits, not as a decimal number.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string indexes, not text. Zero means that the device has no
  // such string; other values go to UsbGetStringDescriptor as StringID.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
struct EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Counts this descriptor plus the interface and endpoint descriptors that follow it on the wire,
  // so it is larger than Length, which covers these 9 bytes alone.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  // A string index like the Str fields of the device descriptor; the number that selects the
  // configuration is ConfigurationValue.
  UINT8 Configuration;
  UINT8 Attributes;
  // In units of 2 mA: 50 means 100 mA.
  UINT8 MaxPower;
};
struct EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Endpoint zero is not counted, so an interface using only the control pipe reports 0.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
struct EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction (set for IN) and the low four bits are the number: 0x81 is IN endpoint
  // 1, 0x02 is OUT endpoint 2.
  UINT8 EndpointAddress;
  // The low two bits give the transfer type: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
#pragma pack(pop)
// These sizes and offsets are the wire layout. Losing the packing or reordering a field would
// shift what is read from a device, so it stops the build instead.
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14);
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

// A string descriptor: Length counts the two header bytes, UTF-16LE characters follow, unterminated.
#pragma pack(push, 1)
struct EFI_USB_STRING_DESCRIPTOR {
  // The text has (Length - 2) / 2 characters: a Length of 10 holds four.
  UINT8 Length;
  UINT8 DescriptorType;
  // Stands for a variable number of characters, so sizeof of this structure is not the size of a
  // real descriptor.
  CHAR16 String[1];
};
#pragma pack(pop)
static_assert(sizeof(EFI_USB_STRING_DESCRIPTOR) == 4);
static_assert(offsetof(EFI_USB_STRING_DESCRIPTOR, String) == 2);
// The longest a string descriptor can be (Length is one byte).
constexpr UINTN USB_STRING_DESCRIPTOR_MAX_SIZE = 0xFF;

// The eight-byte setup packet. Its 16-bit fields already fall on even offsets, so it needs no
// packing.
struct EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

// Standard GET_DESCRIPTOR: device-to-host, standard, to the device; Value = type << 8 | index,
// Index = the language id for string descriptors.
constexpr UINT8 USB_REQ_TYPE_STANDARD_DEVICE_IN = 0x80;
constexpr UINT8 USB_REQ_GET_DESCRIPTOR = 0x06;

// Directions are seen from the host: In moves data from the device. The fixed UINT32 base keeps
// the argument's width the same on both sides of the call.
enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

// Transfer result bits of the *Status arguments.
constexpr UINT32 EFI_USB_NOERROR = 0x0000;
// The error values are separate bits and may be combined, so test them with a mask; success is the
// whole word being zero.
constexpr UINT32 EFI_USB_ERR_NOTEXECUTE = 0x0001;
constexpr UINT32 EFI_USB_ERR_STALL = 0x0002;
constexpr UINT32 EFI_USB_ERR_TIMEOUT = 0x0020;

typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context, UINT32 Status);

// The firmware fills this table and callers reach its functions by offset, so the member order is
// binary interface and must not change.
struct EFI_USB_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};
  EFI_STATUS(EFIAPI *UsbControlTransfer)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
   VOID *Data, UINTN DataLength, UINT32 *Status);
  // Unlike in the control transfer, DataLength is a pointer: it gives the buffer size on entry and
  // the bytes moved on return.
  EFI_STATUS(EFIAPI *UsbBulkTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
  // IsNewTransfer TRUE starts the periodic transfer; FALSE cancels the one running on that
  // endpoint.
  EFI_STATUS(EFIAPI *UsbAsyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, BOOLEAN IsNewTransfer, UINTN PollingInterval, UINTN DataLength,
   EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack, VOID *Context);
  EFI_STATUS(EFIAPI *UsbSyncInterruptTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN *DataLength, UINTN Timeout, UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength, UINT32 *Status);
  EFI_STATUS(EFIAPI *UsbAsyncIsochronousTransfer)
  (EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data, UINTN DataLength,
   EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack, VOID *Context);
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
  EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)
  (EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
  // EndpointIndex counts from zero within the interface; it is not the EndpointAddress that the
  // transfer functions take.
  EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex, EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
  // *String is a pool allocation the caller frees.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)
  (EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID, CHAR16 **String);
  // *LangIDTable stays owned by the device; *TableSize is in bytes.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
// Thirteen pointers of 8 bytes make 104, with the last one at 12 * 8 = 96.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 104);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbPortReset) == 96);
