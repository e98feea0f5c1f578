// Device identification data to description text: what the device-string providers of
// GetDeviceDescription make of the bytes their services return. Pure: bytes in, text out, no
// service calls, and no read outside the sizes given. Every result follows the rules of
// bootlib/BootDescriptionText.h; a text that comes out empty is no text.
#pragma once

#include "DeviceName.h"
#include "bootlib/BootDescriptionText.h"

// ---- Disk information
// IDENTIFY (PACKET) DEVICE: the model is words 27-46, each word's two bytes swapped.
constexpr UINTN QV_ATA_MODEL_OFFSET = 54;
constexpr UINTN QV_ATA_MODEL_LENGTH = 40;
constexpr UINTN QV_ATA_IDENTIFY_MIN_SIZE = QV_ATA_MODEL_OFFSET + QV_ATA_MODEL_LENGTH; // 94
// Standard INQUIRY: vendor bytes 8-15, product bytes 16-31.
constexpr UINTN QV_SCSI_VENDOR_OFFSET = 8;
constexpr UINTN QV_SCSI_VENDOR_LENGTH = 8;
constexpr UINTN QV_SCSI_PRODUCT_OFFSET = 16;
constexpr UINTN QV_SCSI_PRODUCT_LENGTH = 16;
constexpr UINTN QV_SCSI_INQUIRY_MIN_SIZE = QV_SCSI_PRODUCT_OFFSET + QV_SCSI_PRODUCT_LENGTH; // 32

// The model text of Size bytes of IDENTIFY data.
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          under QV_ATA_IDENTIFY_MIN_SIZE bytes, or the model gives no text.
//   EFI_INVALID_PARAMETER  Data or Out null.
[[nodiscard]] EFI_STATUS DescribeAtaIdentify(const VOID *Data, UINTN Size, QV_DESCRIPTION_TEXT *Out);
// "vendor product" from Size bytes of INQUIRY data.
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          under QV_SCSI_INQUIRY_MIN_SIZE bytes, or both fields give no text.
//   EFI_INVALID_PARAMETER  Data or Out null.
[[nodiscard]] EFI_STATUS DescribeScsiInquiry(const VOID *Data, UINTN Size, QV_DESCRIPTION_TEXT *Out);

// ---- Names given by other firmware, which may not be terminated
// The name a controller's driver gives a disk, rearranged as "model serial": its last word is the
// serial (at most QV_CHILD_SERIAL_MAX_LENGTH characters), the words before it the model (at most
// QV_CHILD_MODEL_MAX_LENGTH, trailing spaces trimmed). A name of one word is a model alone. At most
// MaxLength characters of Name (UTF-16LE, any alignment) are read, and never more than
// QV_DEVICE_NAME_MAX_SCAN.
constexpr UINTN QV_CHILD_MODEL_MAX_LENGTH = 39;
constexpr UINTN QV_CHILD_SERIAL_MAX_LENGTH = 19;
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          Name null, or no text.
//   EFI_INVALID_PARAMETER  Out null.
[[nodiscard]] EFI_STATUS DescribeControllerChildName(const VOID *Name, UINTN MaxLength, QV_DESCRIPTION_TEXT *Out);
// A device name as it stands, reading at most MaxLength characters and never more than
// QV_DEVICE_NAME_MAX_SCAN.
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          Name null, or no text.
//   EFI_INVALID_PARAMETER  Out null.
[[nodiscard]] EFI_STATUS DescribeDeviceName(const VOID *Name, UINTN MaxLength, QV_DESCRIPTION_TEXT *Out);

// ---- USB strings
// A raw string descriptor as the device sent it; Descriptor null when it could not be read.
struct QV_USB_STRING_BYTES {
  const VOID *Descriptor;
  UINTN Size;
};

// What a USB device says about itself, raw.
struct QV_USB_DEVICE_STRINGS {
  const VOID *DeviceDescriptor; // EFI_USB_DEVICE_DESCRIPTOR bytes; null when unreadable
  UINTN DeviceDescriptorSize;
  const VOID *Languages; // the supported language ids, UINT16 little-endian each; null when unreadable
  UINTN LanguagesSize;   // bytes
  // The string descriptors the device descriptor's iManufacturer, iProduct and iSerialNumber name,
  // read in language USB_LANGUAGE_EN_US.
  QV_USB_STRING_BYTES Manufacturer;
  QV_USB_STRING_BYTES Product;
  QV_USB_STRING_BYTES SerialNumber;
};

// The characters of one string descriptor: Length at least 2 and within Size, type
// USB_DESC_TYPE_STRING; (Length - 2) / 2 characters follow (an odd last byte is no character).
//   EFI_SUCCESS            *Chars points into Descriptor, *Count characters (maybe 0).
//   EFI_NOT_FOUND          Descriptor null, or a bad length or type.
//   EFI_INVALID_PARAMETER  Chars or Count null.
[[nodiscard]] EFI_STATUS ParseUsbStringDescriptor(const VOID *Descriptor, UINTN Size, const VOID **Chars, UINTN *Count);

// "manufacturer product serial": a string is missing when the device descriptor is unreadable or
// has a bad length or type, its index is 0, the language list lacks USB_LANGUAGE_EN_US, or its
// descriptor is bad; missing strings count as empty.
//   EFI_SUCCESS            *Out written.
//   EFI_NOT_FOUND          all three strings missing, or no text.
//   EFI_INVALID_PARAMETER  Strings or Out null.
[[nodiscard]] EFI_STATUS DescribeUsbStrings(const QV_USB_DEVICE_STRINGS *Strings, QV_DESCRIPTION_TEXT *Out);
