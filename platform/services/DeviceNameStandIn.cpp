// The platform's device names: each configured name goes onto the handle whose device path is the
// configured one, as the name protocol's interface. The interfaces are pool copies that stay for
// the boot; an unterminated one holds exactly its characters, so a reader that does not bound its
// scan runs off the allocation, where the host's sanitizers see it.
#include "DeviceName.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"

namespace {

// The interface for Name, or null for the NULL form; EFI_OUT_OF_RESOURCES when the pool is exhausted.
[[nodiscard]] EFI_STATUS Interface(const QV_SERVICES_NAME_SETTING &Name, PoolPtr<CHAR16> *Out) {
  if (Name.Form == QvNameNull) return EFI_SUCCESS;
  UINTN Chars = Name.NameChars + (Name.Form == QvNameTerminated ? 1 : 0);
  Out->Reset(static_cast<CHAR16 *>(AllocateCopyPool(Chars * sizeof(CHAR16), Name.Name)));
  return *Out ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

[[nodiscard]] EFI_STATUS InstallName(const QV_SERVICES_NAME_SETTING &Name) {
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(FindHandleByPath(Name.Path, &Handle));
  PoolPtr<CHAR16> Text;
  RETURN_IF_ERROR(Interface(Name, &Text));
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(&Handle, &DEVICE_NAME_PROTOCOL::Guid, Text.Get(), nullptr));
  (void)Text.Release();
  return EFI_SUCCESS;
}

} // namespace

// "Installed" with "DeviceName PATH" for each name put on its handle; "InstallFailed" with
// "DeviceName PATH (STATUS)" for one whose handle is not there (EFI_NOT_FOUND) or that could not go on it.
VOID InstallDeviceNames() {
  for (UINTN Index = 0; Index < mServicesSettings.DeviceNameCount; ++Index) {
    const QV_SERVICES_NAME_SETTING &Name = mServicesSettings.DeviceNames[Index];
    EFI_STATUS Status = InstallName(Name);
    if (!EFI_ERROR(Status)) {
      TracePath("Installed", u"DeviceName ", Name.Path, u"");
      continue;
    }
    CHAR16 Suffix[32];
    UnicodeSPrint(Suffix, sizeof(Suffix), u" (0x%lX)", Status);
    TracePath("InstallFailed", u"DeviceName ", Name.Path, Suffix);
  }
}
