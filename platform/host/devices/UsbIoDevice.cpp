/*
 * Simulates the UEFI USB I/O protocol of a bulk-only mass storage device, as far as its
 * descriptors go. The constructor builds the device, configuration, interface and endpoint
 * descriptors and the string list from UsbDeviceInfo. Callers read them either through the typed
 * getters or as raw bytes through ControlTransfer, and both routes draw on the same stored data.
 * Control answers GET_DESCRIPTOR alone and stalls other requests; bulk, interrupt and isochronous
 * transfers are unsupported.
 */
#include "devices/UsbIoDevice.h"

#include <algorithm>
#include <cstring>

namespace qv::host {

// Protocol must come first, since Self() reinterprets the protocol pointer as an INSTANCE to reach
// Owner.
struct UsbIoDevice::INSTANCE {
  EFI_USB_IO_PROTOCOL Protocol;
  UsbIoDevice *Owner;
};

namespace {

UsbIoDevice &Self(EFI_USB_IO_PROTOCOL *This) { return *reinterpret_cast<UsbIoDevice::INSTANCE *>(This)->Owner; }

EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                  EFI_USB_DATA_DIRECTION Direction, UINT32, VOID *Data, UINTN DataLength,
                                  UINT32 *Status) {
  // Control takes the request by reference and writes *Status without testing it, so null pointers
  // have to be stopped here.
  if (This == nullptr || Request == nullptr || Status == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Control(*Request, Direction, Data, DataLength, Status);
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
// Size is in bytes, not entries: two languages give 4.
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *Size) {
  if (Table == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  *Table = Self(This).Languages();
  *Size = UINT16(Self(This).LanguageCount() * sizeof(UINT16));
  return EFI_SUCCESS;
}
// Succeeds without touching any state, so descriptors and strings read the same after a reset.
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

// Encodes text as a descriptor: total length, type, then UTF-16 units low byte first. "AB" becomes
// 06 03 41 00 42 00. Text beyond kMaxChars units is cut off, which bounds the length stored in the
// first byte.
UsbStringBytes UsbStringDescriptor(std::u16string_view Text) {
  constexpr size_t kMaxChars = (USB_STRING_DESCRIPTOR_MAX_SIZE - 2) / 2;
  size_t Chars = std::min(Text.size(), kMaxChars);
  UsbStringBytes Bytes = {UINT8(2 + 2 * Chars), USB_DESC_TYPE_STRING};
  for (size_t I = 0; I < Chars; ++I) {
    Bytes.push_back(UINT8(Text[I]));
    Bytes.push_back(UINT8(Text[I] >> 8));
  }
  return Bytes;
}

UsbIoDevice::UsbIoDevice(EFI_BOOT_SERVICES *Bs, const UsbDeviceInfo &Info) : mBs(Bs), mLanguages(Info.Languages) {
  // Index 0 means "no string", so each present string takes the next index from 1.
  auto AddString = [this](const std::optional<UsbStringBytes> &Bytes) -> UINT8 {
    if (!Bytes) return 0;
    mStrings.push_back(*Bytes);
    return UINT8(mStrings.size());
  };
  // From USB 3.0 on, the endpoint 0 packet size field holds an exponent, so 9 means 2^9 = 512
  // bytes; below that it is the size itself, 64.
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
  // The order of these calls fixes the indices. With all three present they are 1, 2 and 3;
  // without a manufacturer the product takes 1 and the serial number 2.
  mDevice.StrManufacturer = AddString(Info.Manufacturer);
  mDevice.StrProduct = AddString(Info.Product);
  mDevice.StrSerialNumber = AddString(Info.SerialNumber);
  // The total length covers the configuration, interface and both endpoint descriptors, 9 + 9 + 2
  // * 7 = 32 bytes. Descriptor() sends exactly these parts, so adding one means changing both
  // places.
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
  // In the address byte, bit 7 marks the direction: 0x81 is IN endpoint 1 and 0x02 is OUT endpoint
  // 2. The attribute value 0x02 after it means bulk.
  mEndpoints[0] = {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x81, 0x02, Info.BulkMaxPacket, 0};
  mEndpoints[1] = {sizeof(EFI_USB_ENDPOINT_DESCRIPTOR), USB_DESC_TYPE_ENDPOINT, 0x02, 0x02, Info.BulkMaxPacket, 0};
  mInstance = std::make_unique<INSTANCE>(INSTANCE{kTemplate, this});
}

EFI_USB_IO_PROTOCOL *UsbIoDevice::Protocol() { return &mInstance->Protocol; }

EFI_STATUS UsbIoDevice::Endpoint(UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *Out) const {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  // NumEndpoints is 2, matching the two entries the constructor fills, so this check also keeps
  // the array index in range.
  if (Index >= mInterface.NumEndpoints) return EFI_NOT_FOUND;
  *Out = mEndpoints[Index];
  return EFI_SUCCESS;
}

bool UsbIoDevice::Offers(UINT16 Language) const {
  return std::find(mLanguages.begin(), mLanguages.end(), Language) != mLanguages.end();
}

// Indices start at 1, so index 1 is mStrings[0]. The language only has to be one that is offered;
// the text is the same for each. Null covers an unknown language, index 0 and an index past the
// last string.
const UsbStringBytes *UsbIoDevice::StringBytes(UINT16 Language, UINT8 Index) const {
  if (!Offers(Language) || Index == 0 || Index > mStrings.size()) return nullptr;
  return &mStrings[Index - 1];
}

// What a bus driver makes of the descriptor: the characters bLength covers, an odd byte dropped.
EFI_STATUS UsbIoDevice::String(UINT16 Language, UINT8 Index, CHAR16 **String) const {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  const UsbStringBytes *Bytes = StringBytes(Language, Index);
  if (Bytes == nullptr) return EFI_NOT_FOUND;
  // Strings may be supplied as raw bytes, so the header is verified before use; a length below 2
  // would make the subtraction that follows wrap around.
  if (Bytes->size() < 2 || (*Bytes)[0] < 2 || (*Bytes)[1] != USB_DESC_TYPE_STRING) return EFI_DEVICE_ERROR;
  // The smaller of the stated and the stored size counts, so reads stay inside the vector. A
  // stated length of 7 with 8 bytes stored gives (7 - 2) / 2 = 2 characters.
  size_t Chars = (std::min<size_t>((*Bytes)[0], Bytes->size()) - 2) / 2;
  VOID *Memory = nullptr;
  // One extra unit holds the terminator. The text goes into pool memory that the caller owns and
  // must free, and *String is set only on success.
  EFI_STATUS Status = mBs->AllocatePool(EfiBootServicesData, (Chars + 1) * sizeof(CHAR16), &Memory);
  if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
  auto *Text = static_cast<CHAR16 *>(Memory);
  for (size_t I = 0; I < Chars; ++I)
    Text[I] = CHAR16((*Bytes)[2 + 2 * I] | (*Bytes)[3 + 2 * I] << 8);
  Text[Chars] = 0;
  *String = Text;
  return EFI_SUCCESS;
}

// The bytes a GET_DESCRIPTOR answers with, or nullopt when the device stalls it.
std::optional<std::vector<uint8_t>> UsbIoDevice::Descriptor(UINT8 Type, UINT8 Index, UINT16 Language) const {
  // Copies the structure's memory as it stands, which gives the wire format because the USB
  // descriptor structures are packed and little-endian.
  auto Bytes = [](const auto &Value) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
    return std::vector<uint8_t>(Raw, Raw + sizeof(Value));
  };
  if (Type == USB_DESC_TYPE_DEVICE && Index == 0) return Bytes(mDevice);
  if (Type == USB_DESC_TYPE_CONFIG && Index == 0) {
    std::vector<uint8_t> All = Bytes(mConfig);
    // The USB order is required: the interface follows the configuration, and the endpoints follow
    // their interface.
    for (const std::vector<uint8_t> &Part : {Bytes(mInterface), Bytes(mEndpoints[0]), Bytes(mEndpoints[1])})
      All.insert(All.end(), Part.begin(), Part.end());
    return All;
  }
  if (Type != USB_DESC_TYPE_STRING) return std::nullopt;
  // Stored bytes go out unchanged, so a malformed string that String() rejects is still visible to
  // a caller that reads the raw descriptor.
  if (Index != 0) {
    const UsbStringBytes *String = StringBytes(Language, Index);
    return String != nullptr ? std::optional(*String) : std::nullopt;
  }
  // String index 0 is the language table, and the requested language is ignored for it. A single
  // language 0x0409 yields 04 03 09 04.
  std::vector<uint8_t> Table = {UINT8(2 + 2 * mLanguages.size()), USB_DESC_TYPE_STRING};
  for (uint16_t Id : mLanguages) {
    Table.push_back(UINT8(Id));
    Table.push_back(UINT8(Id >> 8));
  }
  return Table;
}

EFI_STATUS UsbIoDevice::Control(const EFI_USB_DEVICE_REQUEST &Request, EFI_USB_DATA_DIRECTION Direction, VOID *Data,
                                UINTN DataLength, UINT32 *Status) const {
  // This check returns before *Status is written, so the transfer status has meaning only once the
  // arguments are accepted.
  if (DataLength != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  *Status = EFI_USB_NOERROR;
  bool GetDescriptor = Request.RequestType == USB_REQ_TYPE_STANDARD_DEVICE_IN &&
                       Request.Request == USB_REQ_GET_DESCRIPTOR && Direction == EfiUsbDataIn;
  // Value carries the type in its high byte and the index in its low byte: 0x0302 asks for string
  // 2. Index carries the language id, which matters for strings alone.
  std::optional<std::vector<uint8_t>> Answer =
      GetDescriptor ? Descriptor(UINT8(Request.Value >> 8), UINT8(Request.Value), Request.Index) : std::nullopt;
  if (!Answer) {
    *Status = EFI_USB_ERR_STALL;
    return EFI_DEVICE_ERROR;
  }
  // The answer is cut to the smallest of its own size, the requested length and the buffer. Asking
  // for 9 bytes of the 32-byte configuration returns just its header, from which a caller learns
  // the total length. A shorter answer is still a success, and the number of bytes copied is not
  // reported.
  size_t Size = std::min<size_t>({Answer->size(), Request.Length, DataLength});
  if (Size != 0) std::memcpy(Data, Answer->data(), Size);
  return EFI_SUCCESS;
}

UsbIoDevice::~UsbIoDevice() = default;

} // namespace qv::host
