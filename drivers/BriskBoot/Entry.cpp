// BriskBoot: decides early in each boot whether the fast path may be taken, tells every driver so,
// and on the fast path boots the internal disks directly.
#include "BriskBoot.h"
#include "FeatureQuery.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/LegacyBoot.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/HiiDatabase.h"
#include "uefi/Smbios.h"

namespace {

EFI_HII_DATABASE_PROTOCOL *mHiiDatabase = nullptr;
EFI_SMBIOS_PROTOCOL *mSmbios = nullptr;
FEATURE_QUERY_PROTOCOL *mFeatureQuery = nullptr;
VOID *mFeatureQueryRegistration = nullptr;

constexpr CHAR16 MODULE_NAME[] = u"BriskBoot";

VOID EFIAPI OnFeatureQuery(EFI_EVENT Event, VOID *Context) {
  FEATURE_QUERY_PROTOCOL *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query, mFeatureQueryRegistration))) return;
  (void)gBS->CloseEvent(Event);
  mFeatureQuery = Query;
}

VOID LocatePlatformProtocols() {
  (void)LocateProtocol(&mHiiDatabase);
  (void)LocateProtocol(&mSmbios);
  EventOwner Event;
  EFI_STATUS Status = LocateProtocolOrNotify(OnFeatureQuery, const_cast<CHAR16 *>(MODULE_NAME), &mFeatureQuery, &Event,
                                             &mFeatureQueryRegistration);
  // The event lives until the query arrives; its handler closes it.
  if (Status == EFI_NOT_FOUND) (void)Event.Release();
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LocatePlatformProtocols();
  ZeroMem(GetLaunchTokenBuffer(), QV_LAUNCH_TOKEN_SIZE);
  SetLegacyBootHook(LegacyBootOption);
  // Without the decision every boot stays on the full path, which is safe: the driver still loads.
  (void)ArmFastBootDecision();
  return EFI_SUCCESS;
}
