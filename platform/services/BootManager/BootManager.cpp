// The platform's boot manager: installs the BDS architectural protocol, whose Entry the core calls
// once every driver was dispatched, and walks its steps from there. Fast boot adds a step to the
// table, so the steps are data, not a sequence of calls.
#include "../Trace.h"
#include "BootManagerSteps.h"
#include "bootlib/BootLaunch.h"
#include "kit/Globals.h"
#include "uefi/BdsArch.h"

namespace {

// The package list the secure-boot message's screen is bracketed with.
constexpr EFI_GUID kBootManagerPackageListGuid = {
    0x3a4c5e71, 0x92b0, 0x4d6e, {0x8f, 0x13, 0x5b, 0x7a, 0x0c, 0x2e, 0x61, 0xd4}};

const QV_BOOT_MANAGER_STEP kSteps[] = {
    SignalEndOfDxeAndStart, BootNextOption, FastBootInternalDisks, BootOrderOptions, SignalBootFailure,
};

VOID EFIAPI BdsEntry(EFI_BDS_ARCH_PROTOCOL *This) {
  QV_BOOT_MANAGER_CONTEXT Context = {FALSE};
  for (QV_BOOT_MANAGER_STEP Step : kSteps)
    Step(&Context);
}

EFI_BDS_ARCH_PROTOCOL mBds = {BdsEntry};

} // namespace

//   EFI_SUCCESS  the BDS protocol is installed.
//   other        InstallProtocolInterface's status.
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  TraceConnect();
  SetLaunchPackageListGuid(&kBootManagerPackageListGuid);
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &EFI_BDS_ARCH_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &mBds);
}
