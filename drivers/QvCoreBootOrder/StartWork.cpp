// Entry step 4 and the start work: the fast path or the full path, chosen when the start trigger
// arrives, because another driver may install the full-boot marker until then.
#include "BootOrderCore.h"
#include "BootTriggers.h"
#include "bootlib/FastPath.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

namespace {

EFI_EVENT mStartTriggerEvent;
VOID *mStartTriggerRegistration;

VOID EFIAPI OnStartTrigger(EFI_EVENT Event, VOID *Context) {
  VOID *Trigger = nullptr;
  if (EFI_ERROR(LocateProtocolByGuid(&gQvBootOrderStartTriggerGuid, mStartTriggerRegistration, &Trigger))) return;
  RunStartWork();
  (void)gBS->CloseEvent(Event);
  mStartTriggerEvent = nullptr;
}

} // namespace

VOID ArmStartWork() {
  VOID *Trigger = nullptr;
  EventOwner Event;
  EFI_STATUS Status = LocateProtocolOrNotify(&gQvBootOrderStartTriggerGuid, OnStartTrigger, nullptr, &Trigger, &Event,
                                             &mStartTriggerRegistration);
  mStartTriggerEvent = Event.Release();
  if (Status == EFI_SUCCESS) RunStartWork();
}

VOID RunStartWork() {
  // A second trigger would add the string package again and rerun the maintenance.
  if (mBootOrderCore.StartWorkDone) return;
  mBootOrderCore.StartWorkDone = TRUE;
  if (IsFastPathBoot())
    RunFastPath();
  else
    RunFullPath();
}
