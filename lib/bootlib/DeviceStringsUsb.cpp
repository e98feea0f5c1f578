/*
 * Builds one description from a USB device's manufacturer, product and serial number strings. The
 * device descriptor and the language list are checked first; then the descriptor's string indexes
 * decide which of the supplied string descriptors are parsed. The parts found are joined in that
 * order, and ParseUsbStringDescriptor keeps each of them inside its supplied size.
 */
#include "bootlib/DeviceStrings.h"

#include "kit/Memory.h"
#include "uefi/UsbIo.h"

namespace {

constexpr UINTN STRING_HEADER_SIZE = offsetof(EFI_USB_STRING_DESCRIPTOR, String);

// The device descriptor, copied out because the caller's bytes may sit at any alignment; FALSE when
// it is unreadable or does not say it is a whole device descriptor.
BOOLEAN ReadDeviceDescriptor(const QV_USB_DEVICE_STRINGS &Strings, EFI_USB_DEVICE_DESCRIPTOR *Device) {
  if (Strings.DeviceDescriptor == nullptr || Strings.DeviceDescriptorSize < sizeof(*Device)) return FALSE;
  CopyMem(Device, Strings.DeviceDescriptor, sizeof(*Device));
  return Device->Length == sizeof(*Device) && Device->DescriptorType == USB_DESC_TYPE_DEVICE;
}

BOOLEAN SpeaksEnglish(const QV_USB_DEVICE_STRINGS &Strings) {
  if (Strings.Languages == nullptr) return FALSE;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Strings.Languages);
  // The subtraction cannot wrap, because Offset moves by 2 only when at least 2 bytes were left.
  // Of 5 bytes, offsets 0 and 2 are tested and the odd last byte is ignored.
  for (UINTN Offset = 0; Strings.LanguagesSize - Offset >= sizeof(UINT16); Offset += sizeof(UINT16)) {
    if ((UINT16)(Bytes[Offset] | (Bytes[Offset + 1] << 8)) == USB_LANGUAGE_EN_US) return TRUE;
  }
  return FALSE;
}

struct USB_STRING {
  const VOID *Chars; // null: missing
  UINTN Count;
};

USB_STRING StringAt(UINT8 Index, const QV_USB_STRING_BYTES &Bytes) {
  USB_STRING String = {nullptr, 0};
  // In a USB device descriptor, string index 0 means the device has no such string, so bytes
  // supplied for it are not looked at.
  if (Index == 0) return String;
  if (EFI_ERROR(ParseUsbStringDescriptor(Bytes.Descriptor, Bytes.Size, &String.Chars, &String.Count))) {
    String.Chars = nullptr;
  }
  return String;
}

} // namespace

EFI_STATUS ParseUsbStringDescriptor(const VOID *Descriptor, UINTN Size, const VOID **Chars, UINTN *Count) {
  if (Chars == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  if (Descriptor == nullptr || Size < STRING_HEADER_SIZE) return EFI_NOT_FOUND;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Descriptor);
  UINTN Length = Bytes[0];
  // The first byte is the descriptor's whole length, header included, and may be below Size. With
  // Size 10 and a length of 8, Count is (8 - 2) / 2 = 3 and the last 2 bytes are ignored; a length
  // of 2 succeeds with Count 0.
  if (Length < STRING_HEADER_SIZE || Length > Size || Bytes[1] != USB_DESC_TYPE_STRING) return EFI_NOT_FOUND;
  *Chars = Bytes + STRING_HEADER_SIZE;
  *Count = (Length - STRING_HEADER_SIZE) / sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS DescribeUsbStrings(const QV_USB_DEVICE_STRINGS *Strings, QV_DESCRIPTION_TEXT *Out) {
  if (Strings == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (!ReadDeviceDescriptor(*Strings, &Device) || !SpeaksEnglish(*Strings)) return EFI_NOT_FOUND;
  const USB_STRING Parts[] = {
      StringAt(Device.StrManufacturer, Strings->Manufacturer),
      StringAt(Device.StrProduct, Strings->Product),
      StringAt(Device.StrSerialNumber, Strings->SerialNumber),
  };
  CHAR16 Buffer[QV_DESCRIPTION_MAX_LENGTH + 1];
  DescriptionBuilder Text(Buffer, QV_DESCRIPTION_MAX_LENGTH);
  BOOLEAN AnyPresent = FALSE;
  for (UINTN Index = 0; Index < ARRAY_SIZE(Parts); ++Index) {
    // The separator is added even for a missing part, so AnyPresent, not the text length, tells
    // whether a string was found.
    if (Index > 0) Text.AddChar(u' ');
    if (Parts[Index].Chars == nullptr) continue;
    AnyPresent = TRUE;
    Text.AddUtf16(Parts[Index].Chars, Parts[Index].Count);
  }
  if (!AnyPresent) return EFI_NOT_FOUND;
  return FinishDescription(Text.Text(), Text.Length(), Out);
}
