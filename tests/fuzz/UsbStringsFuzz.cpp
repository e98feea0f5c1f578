// Feeds raw USB descriptors to the USB strings provider. The input is five parts, each a length
// byte (0xFF: the part could not be read) and that many bytes: the device descriptor, the language
// id table, and the manufacturer, product and serial-number string descriptors. Each part sits in
// an allocation of exactly its size. A text that comes out follows the description rules, and a
// string descriptor the parser accepts lies inside its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bootlib/DeviceStrings.h"
#include "uefi/UsbIo.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct PART {
  uint8_t *Bytes = nullptr; // null: not read
  size_t Size = 0;
  ~PART() { std::free(Bytes); }
};

// The next part of the input; an input that runs out leaves the rest unread.
void Take(const uint8_t *&Data, size_t &Size, PART *Part) {
  if (Size == 0) return;
  size_t Length = Data[0];
  ++Data;
  --Size;
  if (Length == 0xFF) return;
  if (Length > Size) Length = Size;
  Part->Bytes = static_cast<uint8_t *>(std::malloc(Length == 0 ? 1 : Length));
  std::memcpy(Part->Bytes, Data, Length);
  Part->Size = Length;
  Data += Length;
  Size -= Length;
}

void CheckDescriptor(const PART &Part) {
  const VOID *Chars = nullptr;
  UINTN Count = 0;
  if (ParseUsbStringDescriptor(Part.Bytes, Part.Size, &Chars, &Count) != EFI_SUCCESS) return;
  Check(Chars == Part.Bytes + 2);
  Check(2 + 2 * Count <= Part.Size && 2 + 2 * Count <= Part.Bytes[0]);
  Check(Part.Bytes[1] == USB_DESC_TYPE_STRING);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  PART Device, Languages, Strings[3];
  Take(Data, Size, &Device);
  Take(Data, Size, &Languages);
  for (PART &String : Strings)
    Take(Data, Size, &String);

  QV_USB_DEVICE_STRINGS Input = {Device.Bytes,
                                 Device.Size,
                                 Languages.Bytes,
                                 Languages.Size,
                                 {Strings[0].Bytes, Strings[0].Size},
                                 {Strings[1].Bytes, Strings[1].Size},
                                 {Strings[2].Bytes, Strings[2].Size}};
  QV_DESCRIPTION_TEXT Out;
  if (DescribeUsbStrings(&Input, &Out) == EFI_SUCCESS) {
    Check(Device.Size >= sizeof(EFI_USB_DEVICE_DESCRIPTOR) && Device.Bytes[0] == sizeof(EFI_USB_DEVICE_DESCRIPTOR));
    Check(Out.Length >= 1 && Out.Length <= QV_DESCRIPTION_MAX_LENGTH && Out.Text[Out.Length] == 0);
    Check(Out.Text[0] != u' ');
    for (UINTN I = 1; I < Out.Length; ++I)
      Check(Out.Text[I] != 0 && (Out.Text[I] != u' ' || Out.Text[I - 1] != u' '));
  }
  for (const PART &String : Strings)
    CheckDescriptor(String);
  return 0;
}
