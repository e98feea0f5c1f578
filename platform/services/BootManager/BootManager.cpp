// The platform's boot manager: installs the BDS architectural protocol, whose Entry the core calls
// once every driver was dispatched, and walks its steps from there. Fast boot adds a step to the
// table, so the steps are data, not a sequence of calls.
#include "BootManager.h"
#include "../Trace.h"
#include "BootManagerSteps.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/LegacyBoot.h"
#include "kit/Globals.h"
#include "uefi/BdsArch.h"

namespace {

const QV_BOOT_MANAGER_STEP kSteps[] = {
    SignalEndOfDxeAndStart, BootNextOption, FastBootInternalDisks, BootOrderOptions, SignalBootFailure,
};

VOID EFIAPI BdsEntry(EFI_BDS_ARCH_PROTOCOL *This) {
  QV_BOOT_MANAGER_CONTEXT Context = {FALSE, FALSE};
  for (QV_BOOT_MANAGER_STEP Step : kSteps)
    Step(&Context);
}

EFI_BDS_ARCH_PROTOCOL mBds = {BdsEntry};

} // namespace

//   EFI_SUCCESS  the BDS protocol is installed.
//   other        InstallProtocolInterface's status.
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  TraceConnect();
  SetLaunchPackageListGuid(&gQvBootManagerPackageListGuid);
  // Without the hook a BBS option would come back EFI_UNSUPPORTED even on a machine with a legacy BIOS.
  SetLegacyBootHook(LegacyBootOption);
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &EFI_BDS_ARCH_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &mBds);
}
