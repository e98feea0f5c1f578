#include "kit/EndOfDxe.h"

#include "kit/Globals.h"
#include "kit/Status.h"

BOOLEAN EndOfDxeHasPassed() {
  VOID *Interface = nullptr;
  return !EFI_ERROR(LocateProtocolByGuid(&gEfiDxeSmmReadyToLockProtocolGuid, nullptr, &Interface));
}

EFI_STATUS RegisterEndOfDxeHandler(EFI_EVENT_NOTIFY Notify, const VOID *Context, EventOwner *Event) {
  if (Notify == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  EFI_EVENT NewEvent = nullptr;
  if (!EndOfDxeHasPassed()) {
    RETURN_IF_ERROR(
        gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &gEfiEndOfDxeEventGroupGuid, &NewEvent));
    Event->Reset(NewEvent);
    return EFI_SUCCESS;
  }
  // Signalling a member of the group would signal the whole group, so the late run gets a plain event.
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, const_cast<VOID *>(Context), &NewEvent));
  Event->Reset(NewEvent);
  EFI_STATUS Status = gBS->SignalEvent(NewEvent);
  // Not signalled, so Notify has not run and cannot have closed the event.
  if (EFI_ERROR(Status)) Event->Reset();
  return Status;
}
