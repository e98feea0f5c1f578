// PartitionRestore: on request, boots the factory recovery environment from the internal drive.
// At load it only publishes its service and routes legacy launches to the legacy boot library.
#include "FeatureQuery.h"
#include "PartitionRestoreDriver.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/LegacyBoot.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

namespace {

// Notify context of the wait for the feature query: the module's name.
const CHAR8 mModuleName[] = "PartitionRestore";
EFI_EVENT mFeatureQueryEvent;
VOID *mFeatureQueryRegistration;

VOID EFIAPI OnFeatureQueryArrival(EFI_EVENT Event, VOID *Context) {
  FEATURE_QUERY_PROTOCOL *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query, mFeatureQueryRegistration))) return;
  (void)gBS->CloseEvent(Event);
  mFeatureQueryEvent = nullptr;
}

// The platform expects the lookup; nothing here uses the answer.
VOID WaitForFeatureQuery() {
  FEATURE_QUERY_PROTOCOL *Query = nullptr;
  EventOwner Event;
  (void)LocateProtocolOrNotify(OnFeatureQueryArrival, const_cast<CHAR8 *>(mModuleName), &Query, &Event,
                               &mFeatureQueryRegistration);
  mFeatureQueryEvent = Event.Release();
}

EFI_STATUS EFIAPI BootRecoveryPartitionShim(UINT32 Trigger, UINT8 *Context) {
  (void)Trigger;
  (void)Context;
  return BootRecoveryPartitionSteps();
}

PARTITION_RESTORE_PROTOCOL mPartitionRestore = {BootRecoveryPartitionShim};

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  WaitForFeatureQuery();
  mRecoveryLaunch = BootLoadOption;
  // Without the hook every BBS launch returns EFI_UNSUPPORTED and the armed mailbox goes unused.
  SetLegacyBootHook(LegacyBootOption);
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &PARTITION_RESTORE_PROTOCOL::Guid, &mPartitionRestore,
                                                nullptr);
}
