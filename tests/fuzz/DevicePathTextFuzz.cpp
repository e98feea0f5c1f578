// Feeds bytes to both directions of the device path text conversion: as a device path, and as
// CHAR16 text. Whatever comes back must be well formed, and text we printed must read back to a
// path that prints the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FuzzRuntime.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE, const EFI_GUID *, VOID **) { return EFI_UNSUPPORTED; }

// A path we allocated: it must validate within its own allocation.
void CheckPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  Check(mLive.count(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)) == 1);
  Check(ValidateDevicePath(Path, mLive[const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path)], &Size) == EFI_SUCCESS);
}

// Nodes holding free text (names, URIs, descriptions) can spell separators or another node's text,
// which the text form cannot escape; with them the first reading may normalise the path, so only
// the second round trip is required to be exact. So may the nodes whose text OVMF's parser reads
// differently from how its printer wrote it: the older IPv4 node, a DEFAULT Uart field, an Ata
// channel or drive above 1.
bool HasFreeText(const UINT8 *Bytes) {
  static const UINT8 FREE_TEXT[][2] = {{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP},   {MESSAGING_DEVICE_PATH, MSG_URI_DP},
                                       {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP},     {BBS_DEVICE_PATH, BBS_BBS_DP},
                                       {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP}, {MESSAGING_DEVICE_PATH, MSG_IPv4_DP},
                                       {MESSAGING_DEVICE_PATH, MSG_UART_DP},     {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP}};
  for (auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes); !IsDevicePathEnd(Node);
       Node = NextDevicePathNode(Node)) {
    for (const auto &Kind : FREE_TEXT) {
      if (Node->Type == Kind[0] && Node->SubType == Kind[1]) return true;
    }
  }
  return false;
}

std::u16string TakeText(CHAR16 *Text) {
  std::u16string Copy(Text);
  FreePool(Text);
  return Copy;
}

// Text -> path -> text; returns false when the text does not parse.
bool ReadBack(const std::u16string &Text, std::u16string *Again) {
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
  if (Path == nullptr) return false;
  CheckPath(Path);
  CHAR16 *Printed = ConvertDevicePathToText(Path, FALSE, FALSE);
  Check(Printed != nullptr);
  *Again = TakeText(Printed);
  FreePool(Path);
  return true;
}

void FuzzBytesAsPath(const uint8_t *Data, size_t Size) {
  CHAR16 *Display = ConvertDevicePathBytesToText(Data, Size, TRUE, FALSE);
  FreePool(Display);
  CHAR16 *Printed = ConvertDevicePathBytesToText(Data, Size, FALSE, FALSE);
  UINTN PathSize = 0;
  Check((Printed != nullptr) == (ValidateDevicePath(Data, Size, &PathSize) == EFI_SUCCESS));
  if (Printed == nullptr) return;
  std::u16string First = TakeText(Printed);
  std::u16string Second;
  if (!ReadBack(First, &Second)) return;
  if (!HasFreeText(Data)) {
    Check(Second == First);
    return;
  }
  std::u16string Third;
  Check(ReadBack(Second, &Third));
  Check(Third == Second);
}

void FuzzBytesAsText(const uint8_t *Data, size_t Size) {
  std::u16string Text(Size / 2, u'\0');
  std::memcpy(Text.data(), Data, Text.size() * 2);
  Text.resize(std::char_traits<char16_t>::length(Text.c_str()));
  std::u16string Printed;
  if (!ReadBack(Text, &Printed)) return;
  std::u16string Again;
  Check(ReadBack(Printed, &Again));
  // One more round settles the texts that OVMF's parser reads differently from how it prints them.
  std::u16string Settled;
  Check(ReadBack(Again, &Settled));
  Check(Settled == Again);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  mBootServices.HandleProtocol = FakeHandleProtocol;
  InstallFuzzPool(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzBytesAsPath(Data, Size);
  FuzzBytesAsText(Data, Size);
  Check(mLive.empty());
  return 0;
}
