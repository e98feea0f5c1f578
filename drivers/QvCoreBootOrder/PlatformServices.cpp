// Entry step 1: the platform's protocols and tables, the feature query, and the setup list handlers.
#include "BootOrderCore.h"
#include "FastBoot.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

// Shared state of the driver. LocatePlatformServices zeroes it before filling it, so anything
// stored here earlier is lost.
BOOT_ORDER_CORE_CONTEXT mBootOrderCore;

namespace {

// Notify context of the wait for the feature query: the module's name.
const CHAR8 mModuleName[] = "QvCoreBootOrder";
EFI_EVENT mFeatureQueryEvent;
VOID *mFeatureQueryRegistration;

template <class T> T *LocateOrNull() {
  T *Interface = nullptr;
  return EFI_ERROR(LocateProtocol(&Interface)) ? nullptr : Interface;
}

VOID *FindConfigurationTable(const EFI_GUID &Guid) {
  VOID *Table = nullptr;
  return EFI_ERROR(GetConfigurationTable(&Guid, &Table)) ? nullptr : Table;
}

// Runs when a feature query protocol is installed. If the lookup fails, the event stays open and a
// later installation can signal it again; after a successful lookup the event is closed, so the
// first instance found is kept.
VOID EFIAPI OnFeatureQueryArrival(EFI_EVENT Event, VOID *Context) {
  FEATURE_QUERY_PROTOCOL *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query, mFeatureQueryRegistration))) return;
  mBootOrderCore.FeatureQuery = Query;
  (void)gBS->CloseEvent(Event);
  mFeatureQueryEvent = nullptr;
}

VOID WaitForFeatureQuery() {
  FEATURE_QUERY_PROTOCOL *Query = nullptr;
  EventOwner Event;
  EFI_STATUS Status = LocateProtocolOrNotify(OnFeatureQueryArrival, const_cast<CHAR8 *>(mModuleName), &Query, &Event,
                                             &mFeatureQueryRegistration);
  // Compared with EFI_SUCCESS and not through EFI_ERROR, which also lets warning codes pass; with
  // any other status the pointer stays null until the notify fills it.
  if (Status == EFI_SUCCESS) mBootOrderCore.FeatureQuery = Query;
  // The wait lasts until the protocol arrives, past the entry point.
  mFeatureQueryEvent = Event.Release();
}

// The policy refreshes its device lists only once both list questions have their handlers, so that
// setup never shows lists it cannot change.
VOID RegisterSetupListHandlers() {
  // Without the dispatch protocol no handler can be registered, so the policy is not refreshed
  // from here either.
  SETUP_CALLBACK_DISPATCH_PROTOCOL *Dispatch = LocateOrNull<SETUP_CALLBACK_DISPATCH_PROTOCOL>();
  if (Dispatch == nullptr) return;
  if (EFI_ERROR(Dispatch->RegisterQuestionHandler(QV_QUESTION_LEGACY_BOOT_LIST, LegacyListQuestionHandler))) return;
  if (EFI_ERROR(Dispatch->RegisterQuestionHandler(QV_QUESTION_UEFI_BOOT_LIST, UefiListQuestionHandler))) return;
  BOOT_DEVICE_POLICY_PROTOCOL *Policy = LocateOrNull<BOOT_DEVICE_POLICY_PROTOCOL>();
  if (Policy != nullptr && Policy->RefreshDevices != nullptr) (void)Policy->RefreshDevices(Policy);
}

} // namespace

// The context is zeroed first because WaitForFeatureQuery may store its pointer at once. A
// protocol or table that is not found leaves a null field and does not stop the steps after it, so
// users of the context must check each pointer.
VOID LocatePlatformServices() {
  ZeroMem(&mBootOrderCore, sizeof(mBootOrderCore));
  mBootOrderCore.HiiString = LocateOrNull<EFI_HII_STRING_PROTOCOL>();
  mBootOrderCore.HiiDatabase = LocateOrNull<EFI_HII_DATABASE_PROTOCOL>();
  mBootOrderCore.HiiConfigRouting = LocateOrNull<EFI_HII_CONFIG_ROUTING_PROTOCOL>();
  mBootOrderCore.HiiFont = LocateOrNull<EFI_HII_FONT_PROTOCOL>();
  mBootOrderCore.HiiImage = LocateOrNull<EFI_HII_IMAGE_PROTOCOL>();
  mBootOrderCore.Smbios = LocateOrNull<EFI_SMBIOS_PROTOCOL>();
  mBootOrderCore.DxeServices = FindConfigurationTable(gEfiDxeServicesTableGuid);
  mBootOrderCore.HobList = FindConfigurationTable(gEfiHobListGuid);
  WaitForFeatureQuery();
  RegisterSetupListHandlers();
}

BOOLEAN IsProtocolPresent(const EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(LocateProtocolByGuid(Guid, nullptr, &Interface));
}

// The null handle makes the firmware create a new one. The first nullptr after the GUID is the
// interface, the second ends the argument list; the marker carries no data, so its presence is the
// whole message.
EFI_STATUS InstallFullBootMarker() {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gQvFullBootMarkerGuid, nullptr, nullptr);
}

// Registration does not report instances that are already installed, only later ones. On success
// the event stays open, and Notify can close it through its Event argument. If registration fails,
// Owner still holds the event.
EFI_STATUS RegisterProtocolArrival(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, VOID *Context) {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &Event));
  EventOwner Owner(Event);
  VOID *Registration = nullptr;
  RETURN_IF_ERROR(gBS->RegisterProtocolNotify(Guid, Event, &Registration));
  (void)Owner.Release();
  return EFI_SUCCESS;
}
