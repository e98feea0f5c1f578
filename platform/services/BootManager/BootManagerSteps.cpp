// The boot manager's steps, one function each; BootManager.cpp runs them in table order.
#include "BootManagerSteps.h"

#include "../Trace.h"
#include "BootManagerConnect.h"
#include "BootOrderRecords.h"
#include "BootTriggers.h"
#include "FastBoot.h"
#include "LaunchServices.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/LoadOptionVariable.h"
#include "kit/EndOfDxe.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"
#include "uefi/LoadOption.h"

namespace {

VOID InstallMarker(const EFI_GUID *Protocol) {
  EFI_HANDLE Handle = nullptr;
  (void)gBS->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, nullptr);
}

constexpr UINTN kExitTextChars = 64;

// "Boot0003 BootNext 0x0 none[ EXIT TEXT]": the option, where it came from, its status, the
// BootCurrent the launch left ("none" when gone) and the exit data's leading text, if any.
VOID TraceLaunch(const QV_LOAD_OPTION &Option, const CHAR16 *Source) {
  CHAR16 Current[8] = u"none";
  UINT16 Left = 0;
  UINTN Size = sizeof(Left);
  if (gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &Size, &Left) == EFI_SUCCESS &&
      Size == sizeof(Left))
    UnicodeSPrint(Current, sizeof(Current), u"%04X", Left);
  // The image's exit data is not trusted to be terminated within its size.
  CHAR16 Exit[kExitTextChars + 2] = {};
  UINTN Chars = Option.ExitData != nullptr ? Option.ExitDataSize / sizeof(CHAR16) : 0;
  if (Chars > kExitTextChars) Chars = kExitTextChars;
  UINTN Out = 0;
  if (Chars > 0 && Option.ExitData[0] != 0) Exit[Out++] = u' ';
  for (UINTN Index = 0; Index < Chars && Option.ExitData[Index] != 0; ++Index)
    Exit[Out++] = Option.ExitData[Index];
  TraceFormat("BootManager.Launch", u"Boot%04X %s 0x%lX %s%s", static_cast<UINT16>(Option.OptionNumber), Source,
              Option.Status, Current, Exit);
}

// Launches Option, records the outcome and frees it; TRUE when it came back with EFI_SUCCESS.
BOOLEAN LaunchAndFree(QV_LOAD_OPTION *Option, const CHAR16 *Source) {
  LaunchWithConsole(Option);
  TraceLaunch(*Option, Source);
  BOOLEAN Booted = Option->Status == EFI_SUCCESS;
  (void)FreeLoadOption(Option);
  return Booted;
}

VOID ConnectAll(QV_BOOT_MANAGER_CONTEXT *Context) {
  if (Context->ConnectedAll) return;
  Trace("BootManager.ConnectAll", nullptr);
  ConnectEveryController();
  Context->ConnectedAll = TRUE;
}

} // namespace

VOID SignalEndOfDxeAndStart(QV_BOOT_MANAGER_CONTEXT *Context) {
  Trace("BootManager.EndOfDxe", nullptr);
  (void)SignalEventGroup(&gEfiEndOfDxeEventGroupGuid);
  InstallMarker(&gEfiDxeSmmReadyToLockProtocolGuid);
  // Asked after EndOfDxe, whose listeners may still send the boot down the full path.
  if (IsFastBootArmed()) {
    Trace("BootManager.ConnectInternalDisks", nullptr);
    ConnectInternalDiskPaths();
  }
  // The boot order core enumerates at the start trigger whenever the test fails, and must find
  // every device then.
  if (!IsFastBootArmed()) ConnectAll(Context);
  InstallMarker(&gQvBootOrderStartTriggerGuid);
}

VOID BootNextOption(QV_BOOT_MANAGER_CONTEXT *Context) {
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_NEXT_NAME, Value.Receive(), &Size))) return;
  // Never retried, whatever it holds.
  (void)DeleteVariable(EFI_BOOT_NEXT_NAME, &gEfiGlobalVariableGuid);
  if (Size != sizeof(UINT16)) {
    TraceFormat("BootManager.BootNextSkipped", u"size %lu", Size);
    return;
  }
  UINT16 Number = *static_cast<UINT16 *>(Value.Get());
  // Any device may be named, not only the internal disks the fast path connected.
  ConnectAll(Context);
  QV_LOAD_OPTION Option = {};
  EFI_STATUS Status = ReadBootOption(Number, &Option);
  if (EFI_ERROR(Status)) {
    TraceFormat("BootManager.BootNextSkipped", u"Boot%04X (0x%lX)", Number, Status);
    return;
  }
  Option.BootNextOption = TRUE;
  Context->Booted = LaunchAndFree(&Option, u"BootNext");
}

VOID FastBootInternalDisks(QV_BOOT_MANAGER_CONTEXT *Context) {
  if (Context->Booted) return;
  FAST_BOOT_PROTOCOL *FastBoot = nullptr;
  if (EFI_ERROR(LocateProtocol(&FastBoot)) || FastBoot == nullptr || FastBoot->BootInternalDisks == nullptr) return;
  Trace("BootManager.InternalDisks", nullptr);
  FastBoot->BootInternalDisks();
}

VOID BootOrderOptions(QV_BOOT_MANAGER_CONTEXT *Context) {
  if (Context->Booted) return;
  // Fast boot came back without booting: the fallback needs every device.
  ConnectAll(Context);
  PoolPtr<VOID> Order;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_ORDER_NAME, Order.Receive(), &Size))) return;
  const UINT16 *Numbers = static_cast<const UINT16 *>(Order.Get());
  for (UINTN Index = 0; Index < Size / sizeof(UINT16); ++Index) {
    QV_LOAD_OPTION Option = {};
    EFI_STATUS Status = ReadBootOption(Numbers[Index], &Option);
    if (EFI_ERROR(Status)) {
      TraceFormat("BootManager.OptionSkipped", u"Boot%04X (0x%lX)", Numbers[Index], Status);
      continue;
    }
    if (!IsOrderOptionBootable(Option.Attributes, Option.TagData, Option.TagSignature)) {
      (void)FreeLoadOption(&Option);
      continue;
    }
    if (LaunchAndFree(&Option, u"BootOrder")) {
      Context->Booted = TRUE;
      return;
    }
  }
}

VOID SignalBootFailure(QV_BOOT_MANAGER_CONTEXT *Context) {
  if (Context->Booted) return;
  Trace("BootManager.BootFailed", nullptr);
  (void)SignalEventGroup(&gQvBootFailureEventGroupGuid);
}
