/*
 * Builds the text shown for a bootable device as a new pool string. For a general device, a list
 * of providers is tried from the most specific source to the generic text, and the first success
 * is copied. For a network device, the generic text is required and the driver's name for the card
 * is added when it can be found. Intermediate texts live on the stack, so only the final copy
 * belongs to the caller.
 */
#include "bootlib/BootDescription.h"

#include "bootlib/BootDescriptionController.h"
#include "bootlib/BootDescriptionGeneric.h"
#include "bootlib/BootDescriptionProviders.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/DeviceStrings.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"

namespace {

using DESCRIPTION_PROVIDER = EFI_STATUS (*)(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);

// Asked in this order; the first text wins.
const DESCRIPTION_PROVIDER mProviders[] = {
    DescribeByUsbStrings, DescribeByDiskInfo, DescribeByChildName, DescribeByDeviceName, DescribeByGenericText,
};

// Block I/O decides: a handle that has it is never a non-block file system, even if it also
// carries a file system.
QV_GENERIC_DEVICE_FACTS FactsOf(EFI_HANDLE Handle) {
  QV_GENERIC_DEVICE_FACTS Facts = {FALSE, FALSE};
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (!EFI_ERROR(HandleProtocol(Handle, &BlockIo)) && BlockIo != nullptr) {
    // Media is checked first, so a device without media information counts as fixed.
    Facts.RemovableMedia = BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia;
    return Facts;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Facts.NonBlockFileSystem = !EFI_ERROR(HandleProtocol(Handle, &FileSystem));
  return Facts;
}

CHAR16 *PoolCopy(const QV_DESCRIPTION_TEXT &Text) {
  // The extra character takes the terminator along, so Text.Text must be terminated at Length.
  return static_cast<CHAR16 *>(AllocateCopyPool((Text.Length + 1) * sizeof(CHAR16), Text.Text));
}

// The card's name as its driver gives it, by the description text rules.
EFI_STATUS NetworkControllerName(EFI_HANDLE LoadFileHandle, QV_DESCRIPTION_TEXT *Out) {
  EFI_HANDLE Controller = nullptr;
  // The name is asked of the PCI controller's driver, because the load file handle is usually a
  // child of that controller.
  RETURN_IF_ERROR(FindPciController(LoadFileHandle, &Controller));
  const CHAR16 *Name = nullptr;
  RETURN_IF_ERROR(GetManagedControllerName(Controller, nullptr, QvNameFromEitherComponentNameVersion, &Name));
  return DescribeDeviceName(Name, QV_DEVICE_NAME_MAX_SCAN, Out);
}

} // namespace

EFI_STATUS DescribeByGenericText(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  if (Path == nullptr) return EFI_NOT_FOUND;
  QV_GENERIC_DEVICE_FACTS Facts = FactsOf(Handle);
  const CHAR16 *Text = GetGenericDescription(Path, QV_DEVICE_PATH_MAX_SIZE, &Facts);
  if (Text == nullptr) return EFI_NOT_FOUND;
  return FinishDescription(Text, StrLen(Text), Out);
}

CHAR16 *GetDeviceDescription(EFI_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  QV_DESCRIPTION_TEXT Text;
  for (DESCRIPTION_PROVIDER Provider : mProviders) {
    // A provider's success ends the search even if the copy fails; running out of pool gives null,
    // not a lesser text.
    if (!EFI_ERROR(Provider(Handle, &Text))) return PoolCopy(Text);
  }
  return nullptr;
}

CHAR16 *GetNetworkDescription(EFI_HANDLE LoadFileHandle) {
  // Both facts stay FALSE so that the network rows are chosen from the path alone.
  QV_GENERIC_DEVICE_FACTS Facts = {FALSE, FALSE};
  const CHAR16 *Generic = GetGenericDescription(DevicePathFromHandle(LoadFileHandle), QV_DEVICE_PATH_MAX_SIZE, &Facts);
  if (Generic == nullptr) return nullptr;
  QV_DESCRIPTION_TEXT Text;
  QV_DESCRIPTION_TEXT Name;
  // A missing card name is no failure: the generic text is then used by itself.
  if (EFI_ERROR(NetworkControllerName(LoadFileHandle, &Name))) {
    if (EFI_ERROR(FinishDescription(Generic, StrLen(Generic), &Text))) return nullptr;
    return PoolCopy(Text);
  }
  // Larger than a finished description, so that the joined text is shortened by FinishDescription
  // and not by the print.
  CHAR16 Joined[2 * QV_DESCRIPTION_MAX_LENGTH];
  (void)UnicodeSPrint(Joined, sizeof(Joined), u"%s - %s", Generic, Name.Text);
  if (EFI_ERROR(FinishDescription(Joined, StrnLenS(Joined, ARRAY_SIZE(Joined)), &Text))) return nullptr;
  return PoolCopy(Text);
}
