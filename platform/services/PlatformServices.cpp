// The stand-in for the services the surrounding firmware gives our drivers: the feature query, the
// setup callback dispatcher, the boot device policy, the fast boot query and the system information
// strings, with the presence markers and triggers of the platform's boot manager, each installed at
// the stage its configuration names. It reaches the platform only through the system table, so the
// same image serves qvsim and real firmware.
#include "ServicesConfig.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"

QV_SERVICES_SETTINGS mServicesSettings;

namespace {

// A configuration table carries no size: the record's own TotalSize says how far it runs, and the
// parser checks it against the rows. Detail "default", "table", or "rejected (STATUS)".
[[nodiscard]] EFI_STATUS ReadSettings() {
  VOID *Table = nullptr;
  EFI_STATUS Status = GetConfigurationTable(&gQvServicesConfigTableGuid, &Table);
  if (Status == EFI_NOT_FOUND || Table == nullptr) {
    QvDefaultServicesSettings(&mServicesSettings);
    Trace("Config", u"default");
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  QV_SERVICES_CONFIG Header;
  CopyMem(&Header, Table, sizeof(Header));
  Status = ParseServicesConfig(Table, Header.TotalSize, &mServicesSettings);
  if (EFI_ERROR(Status)) {
    TraceFormat("Config", u"rejected (0x%lX)", Status);
    return Status;
  }
  Trace("Config", u"table");
  return EFI_SUCCESS;
}

template <UINTN N> VOID Keep(EventOwner (&Events)[N]) {
  for (EventOwner &Event : Events)
    (void)Event.Release();
}

} // namespace

// Listeners and stage handlers come before the entry stage's installs, so that nothing installed
// here can be missed, and so that a failure leaves no protocol behind.
//   EFI_SUCCESS  running; the later stages are armed.
//   other        the configuration table was rejected, or an event could not be created.
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  TraceConnect();
  RETURN_IF_ERROR(ReadSettings());
  EventOwner Signals[QV_SIGNAL_LISTENERS];
  EventOwner Stages[QV_LATER_STAGES];
  RETURN_IF_ERROR(ListenForBootOrderSignals(Signals));
  RETURN_IF_ERROR(ArmLaterStages(Stages));
  Keep(Signals);
  Keep(Stages);
  InstallStage(QvStageEntry);
  return EFI_SUCCESS;
}
