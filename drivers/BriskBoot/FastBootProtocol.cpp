// FAST_BOOT_PROTOCOL: the fast boot service and the fast-path test, for the boot manager and OS recovery.
#include "BriskBoot.h"
#include "bootlib/FastPath.h"
#include "kit/Globals.h"

namespace {

VOID EFIAPI BootInternalDisksShim(VOID) { BootInternalDisks(); }

BOOLEAN EFIAPI IsFastPathShim(VOID) { return IsFastPathBoot(); }

FAST_BOOT_PROTOCOL mFastBoot = {BootInternalDisksShim, IsFastPathShim};

} // namespace

EFI_STATUS InstallFastBootProtocol() {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &FAST_BOOT_PROTOCOL::Guid, &mFastBoot, nullptr);
}
