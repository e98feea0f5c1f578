// The stand-in for the services the surrounding firmware gives our drivers: the feature query, the
// setup callback dispatcher, the boot device policy, the fast boot query, the system information
// strings, the boot device filter and the device names, with the presence markers and triggers of
// the platform's boot manager, each installed at the stage its configuration names. It reaches the
// platform only through the system table, so the same image serves qvsim and real firmware.
#include "ServicesConfig.h"
#include "ServicesConfigFile.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"

QV_SERVICES_SETTINGS mServicesSettings;

namespace {

// A configuration table carries no size: the record's own TotalSize says how far it runs, and the
// parser checks it against the rows and sections. The settings point into the record's texts and
// paths, so the record is copied into pool that stays for the boot: qvsim's table may go away.
// Detail "default", "table", or "rejected (STATUS)".
[[nodiscard]] EFI_STATUS ReadSettings() {
  VOID *Table = nullptr;
  EFI_STATUS Status = GetConfigurationTable(&gQvServicesConfigTableGuid, &Table);
  if (Status == EFI_NOT_FOUND || Table == nullptr) {
    Status = ReadServicesConfigFile(gImageHandle, &mServicesSettings);
    if (Status != EFI_NOT_FOUND) return Status;
    QvDefaultServicesSettings(&mServicesSettings);
    Trace("Config", u"default");
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  QV_SERVICES_CONFIG Header;
  CopyMem(&Header, Table, sizeof(Header));
  UINTN Size = Header.TotalSize >= sizeof(Header) && Header.TotalSize <= QV_SERVICES_MAX_TOTAL_SIZE ? Header.TotalSize
                                                                                                    : sizeof(Header);
  PoolPtr<VOID> Record(AllocateCopyPool(Size, Table));
  Status = Record ? ParseServicesConfig(Record.Get(), Size, &mServicesSettings) : EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    TraceFormat("Config", u"rejected (0x%lX)", Status);
    return Status;
  }
  (void)Record.Release();
  Trace("Config", u"table");
  return EFI_SUCCESS;
}

template <UINTN N> VOID Keep(EventOwner (&Events)[N]) {
  for (EventOwner &Event : Events)
    (void)Event.Release();
}

// Listeners and stage handlers come before the entry stage's installs, so that nothing installed
// here can be missed, and so that a failure leaves no protocol behind.
[[nodiscard]] EFI_STATUS StartStandIn() {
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

} // namespace

// Loaded after EndOfDxe (from a Driver#### option), the stand-in finds its EndOfDxe stage queued at
// once; at TPL_CALLBACK that stage waits until the entry stage is in, as it would after dispatch.
//   EFI_SUCCESS  running; the later stages are armed.
//   other        the configuration was rejected, or an event could not be created.
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = StartStandIn();
  gBS->RestoreTPL(OldTpl);
  return Status;
}
