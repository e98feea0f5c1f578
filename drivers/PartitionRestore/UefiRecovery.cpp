// The UEFI path: the GPT partition whose volume holds a boot manager, and the two launches on it.
#include "PartitionRestoreDriver.h"
#include "bootlib/LoadOption.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "uefi/SimpleFileSystem.h"

namespace {

const CHAR16 mQvLoader[] = u"EFI\\QV\\SystemRecovery\\bootmgfw.efi";
const CHAR16 mWindowsLoader[] = u"EFI\\Microsoft\\Boot\\bootmgfw.efi";
// The Windows boot manager's switch to the recovery store, with its terminating zero.
const CHAR16 mRecoveryOptions[] = u" /RecoveryBCD";
static_assert(sizeof(mRecoveryOptions) == 28);

// Frees the record on every return path.
class LoadOptionOwner {
public:
  LoadOptionOwner() { ZeroMem(&mOption, sizeof(mOption)); }
  LoadOptionOwner(const LoadOptionOwner &) = delete;
  LoadOptionOwner &operator=(const LoadOptionOwner &) = delete;
  ~LoadOptionOwner() { (void)FreeLoadOption(&mOption); }
  QV_LOAD_OPTION *Get() { return &mOption; }

private:
  QV_LOAD_OPTION mOption;
};

// A record that names Loader on the volume of Handle, without a Boot#### number.
EFI_STATUS CreateRecoveryOption(EFI_HANDLE Handle, const CHAR16 *Loader, const UINT8 *OptionalData,
                                UINT32 OptionalDataSize, LoadOptionOwner *Option) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Handle, Loader));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  return InitializeLoadOption(Option->Get(), QV_OPTION_NUMBER_UNASSIGNED, QV_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE,
                              Loader, Path.Get(), OptionalData, OptionalDataSize, nullptr);
}

} // namespace

BOOLEAN HasGptPartitionNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathNodeLength(Node) < 4) return FALSE;
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_HARDDRIVE_DP) continue;
    if (DevicePathNodeLength(Node) < sizeof(HARDDRIVE_DEVICE_PATH)) continue;
    if (reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node)->SignatureType == SIGNATURE_TYPE_GUID) return TRUE;
  }
  return FALSE;
}

BOOLEAN VolumeFileOpens(EFI_HANDLE Handle, const CHAR16 *Path) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Volume))) return FALSE;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(Volume->OpenVolume(Volume, &Root)) || Root == nullptr) return FALSE;
  EFI_FILE_PROTOCOL *File = nullptr;
  const BOOLEAN Opened = !EFI_ERROR(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0)) && File != nullptr;
  if (Opened) (void)File->Close(File);
  (void)Root->Close(Root);
  return Opened;
}

EFI_HANDLE FindUefiRecoveryHandle() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(&Handles, &Count))) return nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    if (!HasGptPartitionNode(DevicePathFromHandle(Handle))) continue;
    if (VolumeFileOpens(Handle, mWindowsLoader) || VolumeFileOpens(Handle, mQvLoader)) return Handle;
  }
  return nullptr;
}

EFI_STATUS BootUefiRecovery(EFI_HANDLE Handle) {
  // Only a loader that is there is launched: an absent one would still signal ReadyToBoot and leave
  // an error behind for nothing.
  if (VolumeFileOpens(Handle, mQvLoader)) {
    LoadOptionOwner OptionA;
    if (!EFI_ERROR(CreateRecoveryOption(Handle, mQvLoader, nullptr, 0, &OptionA))) mRecoveryLaunch(OptionA.Get());
  }
  if (!VolumeFileOpens(Handle, mWindowsLoader)) return EFI_LOAD_ERROR;
  LoadOptionOwner OptionB;
  RETURN_IF_ERROR(CreateRecoveryOption(Handle, mWindowsLoader, reinterpret_cast<const UINT8 *>(mRecoveryOptions),
                                       sizeof(mRecoveryOptions), &OptionB));
  mRecoveryLaunch(OptionB.Get());
  return EFI_LOAD_ERROR;
}
