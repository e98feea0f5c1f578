// The fast boot service: boot the internal fixed disks of the maker's lists directly, without
// enumerating any other device.
#include "BootOrderRecords.h"
#include "BriskBoot.h"
#include "LaunchServices.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/FastPath.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortForm.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/BlockIo.h"

namespace {

// BBS indexes of the legacy hard disks, and of the further drives the legacy BIOS numbers after them.
constexpr UINT16 BBS_HARD_DISK_FIRST = 1, BBS_HARD_DISK_LAST = 8;
constexpr UINT16 BBS_OTHER_DRIVE_FIRST = 21, BBS_OTHER_DRIVE_LAST = 28;
constexpr UINT16 BBS_TYPE_HARD_DISK = 2;

// Unreadable, disabled and empty lists all give FALSE, so a caller that gets TRUE has at least one
// entry to walk.
BOOLEAN ReadEnabledList(const CHAR16 *Name, QV_ORDER_RECORD *List) {
  if (EFI_ERROR(ReadOrderRecord(Name, List))) return FALSE;
  return List->ListEnabled != 0 && List->Count != 0;
}

// Looks at the first node only; a null path is simply not a BBS path.
BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP;
}

// Decides only whether the failure group is signalled later; it does not gate the launch.
BOOLEAN IsHardDriveOption(const QV_LOAD_OPTION *Option) {
  return QvTagDeviceClass(Option->TagData) == QV_DEVICE_CLASS_FIXED_DISK && !IsUsbOption(Option) &&
         !IsBbsNetworkEntry(Option->FilePath) && !IsNetworkPath(Option->FilePath);
}

// Tries the path as stored first, and expands it only when no handle matches and it is in short
// form. LocateDevicePath accepts the longest matching prefix, so a path that goes on to a file
// still finds its disk or partition.
EFI_HANDLE FindBlockIoHandle(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  if (!EFI_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::Guid, &Remaining, &Handle))) return Handle;
  if (!IsShortFormPath(Path)) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(DuplicateDevicePath(Path));
  if (!Expanded) return nullptr;
  // The expansion works on the pointer itself and can change it, so ownership leaves the PoolPtr
  // for the call and whatever comes back is taken over again, null included.
  EFI_DEVICE_PATH_PROTOCOL *Full = Expanded.Release();
  ExpandShortFormPath(&Full);
  Expanded.Reset(Full);
  if (!Expanded) return nullptr;
  Remaining = Expanded.Get();
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::Guid, &Remaining, &Handle))) return nullptr;
  return Handle;
}

// A path with no block device behind it, or one without media data, counts as not fixed and is not
// launched.
BOOLEAN IsOnFixedMedia(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Handle = FindBlockIoHandle(Path);
  if (Handle == nullptr) return FALSE;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &BlockIo)) || BlockIo == nullptr || BlockIo->Media == nullptr) return FALSE;
  return !BlockIo->Media->RemovableMedia;
}

BOOLEAN IsCandidate(const QV_LOAD_OPTION *Option) { return !IsUsbOption(Option) && IsOptionLaunchable(Option); }

// TRUE when a hard-drive option was among the list's candidates, started or not.
BOOLEAN BootUefiInternalDisks() {
  QV_ORDER_RECORD List = {};
  if (!ReadEnabledList(QV_UEFI_BOOT_ORDER_NAME, &List)) return FALSE;
  BOOLEAN HardDriveSeen = FALSE;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    QV_LOAD_OPTION Option = {};
    if (EFI_ERROR(ReadBootOption(List.Items[Index], &Option))) continue;
    if (IsCandidate(&Option)) {
      // Noted before the media test, so an option whose disk is absent still counts as seen.
      if (IsHardDriveOption(&Option)) HardDriveSeen = TRUE;
      // BBS entries are left to the legacy pass. A launch that returns did not take over the
      // machine, and the loop goes on to the next entry.
      if (!IsBbsPath(Option.FilePath) && IsOnFixedMedia(Option.FilePath)) LaunchWithConsole(&Option);
    }
    (void)FreeLoadOption(&Option);
  }
  return HardDriveSeen;
}

BOOLEAN BbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 *Type) {
  // The length test comes before the field is read, so a truncated node is refused rather than
  // read past its end.
  if (!IsBbsPath(Path) || DevicePathNodeLength(Path) < sizeof(BBS_BBS_DEVICE_PATH)) return FALSE;
  const UINT8 *Field = reinterpret_cast<const UINT8 *>(Path) + offsetof(BBS_BBS_DEVICE_PATH, DeviceType);
  *Type = (UINT16)(Field[0] | (Field[1] << 8));
  return TRUE;
}

BOOLEAN IsInternalLegacyDisk(const QV_LOAD_OPTION *Option) {
  UINT16 Index = 0;
  if (!GetBbsIndex(Option, &Index)) return FALSE;
  // Indexes 1 to 8 also need the hard disk type in the path: index 3 with type 2 passes, index 3
  // with type 1 does not. Index 9 falls in neither range and is refused.
  if (Index >= BBS_HARD_DISK_FIRST && Index <= BBS_HARD_DISK_LAST) {
    UINT16 Type = 0;
    return BbsDeviceType(Option->FilePath, &Type) && Type == BBS_TYPE_HARD_DISK;
  }
  return Index >= BBS_OTHER_DRIVE_FIRST && Index <= BBS_OTHER_DRIVE_LAST && !IsBbsNetworkEntry(Option->FilePath);
}

VOID BootLegacyInternalDisks() {
  QV_ORDER_RECORD List = {};
  if (!ReadEnabledList(QV_LEGACY_BOOT_ORDER_NAME, &List)) return;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    QV_LOAD_OPTION Option = {};
    if (EFI_ERROR(ReadBootOption(List.Items[Index], &Option))) continue;
    if (IsCandidate(&Option) && IsInternalLegacyDisk(&Option)) LaunchWithConsole(&Option);
    (void)FreeLoadOption(&Option);
  }
}

// The platform learns from the group that the hard-drive options are exhausted.
VOID SignalBootFailureGroup() { (void)SignalEventGroup(&gQvBootFailureEventGroupGuid); }

} // namespace

BOOLEAN GetBbsIndex(const QV_LOAD_OPTION *Option, UINT16 *Index) {
  // The value is little-endian: bytes 0x15 0x00 give 21, the first of the further drives.
  if (Option == nullptr || Index == nullptr || Option->OptionalData == nullptr || Option->OptionalDataSize < 2)
    return FALSE;
  *Index = (UINT16)(Option->OptionalData[0] | (Option->OptionalData[1] << 8));
  return TRUE;
}

VOID BootInternalDisks() {
  // A marker installed since the protocol (a late password service) wins.
  if (!IsFastPathBoot()) return;
  // Set before any launch, because a successful boot does not return here; the next boot's
  // decision requires this bit.
  SetFastBootFlag();
  RefreshLaunchSettings();
  // UEFI entries go first. The group is signalled once they are used up, before the legacy list is
  // tried, and only if a hard-drive option was among them.
  if (BootUefiInternalDisks()) SignalBootFailureGroup();
  BootLegacyInternalDisks();
  // Coming back here means nothing booted: the next boot takes the full path.
  ClearFastBootFlag();
}
