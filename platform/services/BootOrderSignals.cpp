// Listeners for the boot order core's signals. The core announces a signal by installing a NULL
// interface and uninstalling it at once; a notify that runs after the uninstall finds nothing, so the
// signal itself is what gets recorded. Two announcements of one GUID that arrive before its notify
// runs (both from one TPL_CALLBACK handler) signal the event once and are recorded once.
#include "BootOrderService.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

namespace {

struct SIGNAL_LISTENER {
  const EFI_GUID *Guid;
  const CHAR8 *Name;
};

const SIGNAL_LISTENER mListeners[QV_SIGNAL_LISTENERS] = {
    {&gQvUefiListReadyGuid, "UefiListReady"},
    {&gQvLegacyListReadyGuid, "LegacyListReady"},
    {&gQvUefiListReviewGuid, "UefiListReview"},
};

VOID EFIAPI OnSignal(EFI_EVENT Event, VOID *Context) {
  Trace(static_cast<const SIGNAL_LISTENER *>(Context)->Name, u"");
}

[[nodiscard]] EFI_STATUS Listen(const SIGNAL_LISTENER &Listener, EventOwner *Event) {
  EFI_EVENT NewEvent = nullptr;
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSignal, const_cast<SIGNAL_LISTENER *>(&Listener), &NewEvent));
  EventOwner Armed(NewEvent);
  VOID *Registration = nullptr;
  RETURN_IF_ERROR(gBS->RegisterProtocolNotify(Listener.Guid, Armed.Get(), &Registration));
  Event->Reset(Armed.Release());
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ListenForBootOrderSignals(EventOwner (&Events)[QV_SIGNAL_LISTENERS]) {
  for (UINTN Index = 0; Index < ARRAY_SIZE(mListeners); ++Index)
    RETURN_IF_ERROR(Listen(mListeners[Index], &Events[Index]));
  return EFI_SUCCESS;
}
