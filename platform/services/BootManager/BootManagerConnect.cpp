// Connecting for the boot: all controllers, or only the paths of the internal disks. Connecting
// everything mounts every volume and starts every bus, which is most of what a boot costs; the fast
// path exists to skip that.
#include "BootManagerConnect.h"

#include "BootOrderRecords.h"
#include "FastBoot.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootLaunchSteps.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortForm.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

BOOLEAN MayBootFromDisk(const QV_LOAD_OPTION *Option) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Option->FilePath;
  return Path != nullptr && !IsUsbOption(Option) && !IsBbsOptionPath(Path) && !IsNetworkPath(Path) &&
         !IsBbsNetworkEntry(Path);
}

// Down to the last handle of the path; a path that ends in a file gets its volume's file system.
VOID ConnectOptionPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsShortFormPath(Path)) {
    (void)ConnectDevicePathTo(Path, &EFI_DEVICE_PATH_PROTOCOL::Guid);
    return;
  }
  // The expansion connects the partition it finds; the file system on it is still to come.
  EFI_DEVICE_PATH_PROTOCOL *Full = DuplicateDevicePath(Path);
  if (Full == nullptr) return;
  ExpandShortFormPath(&Full);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(Full);
  if (Expanded) (void)ConnectDevicePathTo(Expanded.Get(), &EFI_DEVICE_PATH_PROTOCOL::Guid);
}

} // namespace

VOID ConnectEveryController() {
  // Drivers bind as controllers appear, so a pass that connected something is followed by another.
  constexpr UINTN kMaxPasses = 8;
  UINTN Before = 0;
  for (UINTN Pass = 0; Pass < kMaxPasses; ++Pass) {
    PoolPtr<EFI_HANDLE> Handles;
    UINTN Count = 0;
    if (EFI_ERROR(LocateHandleBuffer(AllHandles, nullptr, nullptr, &Handles, &Count))) return;
    if (Count == Before) return;
    Before = Count;
    for (UINTN Index = 0; Index < Count; ++Index)
      (void)gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, TRUE);
  }
}

VOID ConnectInternalDiskPaths() {
  QV_ORDER_RECORD List = {};
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &List)) || List.ListEnabled == 0) return;
  UINTN Count = List.Count < QV_ORDER_MAX_ENTRIES ? List.Count : QV_ORDER_MAX_ENTRIES;
  for (UINTN Index = 0; Index < Count; ++Index) {
    QV_LOAD_OPTION Option = {};
    if (EFI_ERROR(ReadBootOption(List.Items[Index], &Option))) continue;
    if (MayBootFromDisk(&Option)) ConnectOptionPath(Option.FilePath);
    (void)FreeLoadOption(&Option);
  }
}

BOOLEAN IsFastBootArmed() {
  FAST_BOOT_PROTOCOL *FastBoot = nullptr;
  if (EFI_ERROR(LocateProtocol(&FastBoot)) || FastBoot == nullptr || FastBoot->IsFastPath == nullptr) return FALSE;
  return FastBoot->IsFastPath() ? TRUE : FALSE;
}
