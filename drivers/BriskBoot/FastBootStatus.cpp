// FastBootStatus: the fast-path test's result for the boot manager, written when the boot order
// start trigger is there.
#include "BootTriggers.h"
#include "BriskBoot.h"
#include "bootlib/FastPath.h"
#include "kit/Globals.h"

namespace {

constexpr UINT32 FAST_BOOT_STATUS_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

VOID *mStartTriggerRegistration = nullptr;

VOID EFIAPI OnStartTrigger(EFI_EVENT Event, VOID *Context) {
  VOID *Trigger = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gQvBootOrderStartTriggerGuid, mStartTriggerRegistration, &Trigger))) return;
  (void)gBS->CloseEvent(Event);
  WriteFastBootStatus();
}

} // namespace

VOID WriteFastBootStatus() {
  UINT8 Status = IsFastPathBoot() ? 1 : 0;
  (void)gRT->SetVariable(QV_FAST_BOOT_STATUS_NAME, &gQvFastBootStatusGuid, FAST_BOOT_STATUS_ATTRIBUTES, sizeof(Status),
                         &Status);
  // The next boot can take the fast path only if this one leaves the flag set.
  SetFastBootFlag();
}

VOID ArmFastBootStatus() {
  VOID *Trigger = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gQvBootOrderStartTriggerGuid, nullptr, &Trigger))) {
    WriteFastBootStatus();
    return;
  }
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnStartTrigger, nullptr, &Event))) return;
  if (EFI_ERROR(gBS->RegisterProtocolNotify(&gQvBootOrderStartTriggerGuid, Event, &mStartTriggerRegistration)))
    (void)gBS->CloseEvent(Event);
}
