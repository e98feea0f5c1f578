// Connecting controllers for a path, the way a boot manager does before it opens what the path names.
#include "bootlib/ShortForm.h"

#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

namespace {

BOOLEAN IsWholePathOn(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol) {
  // LocateDevicePath only moves the pointer it is given; the path itself is not written.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, &Remaining, &Handle))) return FALSE;
  return IsDevicePathEnd(Remaining);
}

} // namespace

VOID ConnectAllControllers() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer(AllHandles, nullptr, nullptr, &Handles, &Count))) return;
  for (UINTN Index = 0; Index < Count; ++Index)
    (void)gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, TRUE);
}

BOOLEAN ConnectDevicePathTo(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol) {
  if (Path == nullptr || Protocol == nullptr || gBS == nullptr || GetDevicePathSize(Path) == 0) return FALSE;
  EFI_HANDLE Previous = nullptr;
  for (UINTN Round = 0; Round < QV_CONNECT_MAX_ROUNDS; ++Round) {
    if (IsWholePathOn(Path, Protocol)) return TRUE;
    auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::Guid, &Remaining, &Handle))) return FALSE;
    // The same handle twice: its drivers made nothing further along the path.
    if (Handle == Previous) return FALSE;
    Previous = Handle;
    (void)gBS->ConnectController(Handle, nullptr, IsDevicePathEnd(Remaining) ? nullptr : Remaining, FALSE);
  }
  return FALSE;
}
