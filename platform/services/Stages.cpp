// Installing what the settings name, stage by stage: at entry, in the EndOfDxe handler (after every
// driver has been dispatched) and in the ReadyToBoot handler.
#include "BootTriggers.h"
#include "FastBoot.h"
#include "LaunchServices.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/EndOfDxe.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

#include "BootDeviceFilter.h"
#include "BootDevicePolicy.h"
#include "FeatureQuery.h"
#include "PlatformCrypto.h"
#include "SecuritySettings.h"
#include "SetupCallbackDispatch.h"
#include "SystemInfoString.h"

#include "DialogServices.h"

namespace {

// A row is used in one of two ways: with Install set, InstallOne calls it and reads nothing else,
// so Guid may be null as for DeviceName; otherwise Guid and Interface describe a single
// installation.
struct STAND_IN_ITEM {
  // Index into mServicesSettings.Stage, so the order of rows is free to follow install order.
  QV_SERVICE_ITEM Item;
  const CHAR16 *Name; // the "Installed" detail
  const EFI_GUID *Guid;
  VOID *(*Interface)(); // null: a presence GUID, installed with a NULL interface
  VOID (*Install)();    // set: installs onto handles of its own choosing, recording each itself
};

// In install order within a stage.
const STAND_IN_ITEM mItems[] = {
    // First: drivers that wait for the variable services run their work as it arrives.
    {QvServiceVariableArch, u"VariableArch", &gEfiVariableArchProtocolGuid, nullptr, nullptr},
    {QvServiceFeatureQuery, u"FeatureQuery", &FEATURE_QUERY_PROTOCOL::Guid, FeatureQueryInterface, nullptr},
    {QvServiceSetupCallbackDispatch, u"SetupCallbackDispatch", &SETUP_CALLBACK_DISPATCH_PROTOCOL::Guid,
     SetupCallbackDispatchInterface, nullptr},
    {QvServiceBootDevicePolicy, u"BootDevicePolicy", &BOOT_DEVICE_POLICY_PROTOCOL::Guid, BootDevicePolicyInterface,
     nullptr},
    {QvServiceFastBootQuery, u"FastBootQuery", &FAST_BOOT_QUERY_PROTOCOL::Guid, FastBootQueryInterface, nullptr},
    {QvServiceSystemInfoString, u"SystemInfoString", &SYSTEM_INFO_STRING_PROTOCOL::Guid, SystemInfoStringInterface,
     nullptr},
    {QvServiceBootDeviceFilter, u"BootDeviceFilter", &BOOT_DEVICE_FILTER_PROTOCOL::Guid, BootDeviceFilterInterface,
     nullptr},
    {QvServiceSecuritySettings, u"SecuritySettings", &SECURITY_SETTINGS_PROTOCOL::Guid, SecuritySettingsInterface,
     nullptr},
    {QvServicePlatformCrypto, u"PlatformCrypto", &PLATFORM_CRYPTO_PROTOCOL::Guid, PlatformCryptoInterface, nullptr},
    {QvServiceEncryptedVolume, u"EncryptedVolume", &ENCRYPTED_VOLUME_BOOT_PROTOCOL::Guid, EncryptedVolumeInterface,
     nullptr},
    {QvServicePostBootHook, u"PostBootHook", &POST_BOOT_HOOK_PROTOCOL::Guid, PostBootHookInterface, nullptr},
    {QvServiceNetworkReady, u"NetworkReady", &NETWORK_READY_PROTOCOL::Guid, NetworkReadyInterface, nullptr},
    // Before the start triggers: the boot order core describes the devices when a trigger arrives.
    {QvServiceDeviceNames, u"DeviceName", nullptr, nullptr, InstallDeviceNames},
    {QvServiceLegacySupport, u"LegacySupport", &gQvLegacySupportGuid, nullptr, nullptr},
    {QvServiceNoVariableList, u"NoVariableList", &gQvNoVariableListGuid, nullptr, nullptr},
    {QvServiceFullBootMarker, u"FullBootMarker", &gQvFullBootMarkerGuid, nullptr, nullptr},
    {QvServiceStartTrigger, u"StartTrigger", &gQvBootOrderStartTriggerGuid, nullptr, nullptr},
    {QvServiceFormBuildTrigger, u"FormBuildTrigger", &gQvFormBuildTriggerGuid, nullptr, nullptr},
    {QvServiceFormRefreshTrigger, u"FormRefreshTrigger", &gQvFormRefreshTriggerGuid, nullptr, nullptr},
    {QvServiceBootPhaseSignal, u"BootPhaseSignal", &gQvBootPhaseSignalProtocolGuid, nullptr, nullptr},
};
// Compares counts only: when QvServiceItemCount grows without a new row, the build stops here.
static_assert(ARRAY_SIZE(mItems) == QvServiceItemCount, "every item has its row");

// The dialog services, after the items above within a stage, each at the stage of its own.
struct DIALOG_ITEM {
  // Index into mServicesSettings.DialogStage, which is separate from the Stage array of the
  // services.
  QV_DIALOG_ITEM Item;
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  VOID *(*Interface)();
};

const DIALOG_ITEM mDialogItems[] = {
    {QvDialogService, u"DialogService", &DIALOG_SERVICE_PROTOCOL::Guid, DialogServiceInterface},
    {QvDialogUiScreen, u"UiScreen", &UI_SCREEN_PROTOCOL::Guid, UiScreenInterface},
    {QvDialogConfirmCode, u"ConfirmCode", &CONFIRM_CODE_PROTOCOL::Guid, ConfirmCodeInterface},
    {QvDialogModeQuery, u"PlatformModeQuery", &PLATFORM_MODE_QUERY_PROTOCOL::Guid, ModeQueryInterface},
};
static_assert(ARRAY_SIZE(mDialogItems) == QvDialogItemCount, "every dialog item has its row");

// A row's address becomes the notify context of its event, so rows must outlive ArmLaterStages;
// the static table below ensures that.
struct LATER_STAGE {
  QV_SERVICE_STAGE Stage;
  // Read only on the CreateEventEx path; the EndOfDxe row is armed by RegisterEndOfDxeHandler,
  // which is not given it.
  const EFI_GUID *Group;
};

// A row's index is also its slot in the Events array of ArmLaterStages, hence the shared size.
const LATER_STAGE mLaterStages[QV_LATER_STAGES] = {
    {QvStageEndOfDxe, &gEfiEndOfDxeEventGroupGuid},
    {QvStageReadyToBoot, &gEfiEventReadyToBootGuid},
};

// Every installation is on a new handle and stays for the rest of the boot.
VOID InstallOne(const STAND_IN_ITEM &Item) {
  if (Item.Install != nullptr) {
    Item.Install();
    return;
  }
  // A null handle asks for a new one. This lets several start triggers coexist, since one handle
  // cannot carry the same GUID twice.
  EFI_HANDLE Handle = nullptr;
  VOID *Interface = Item.Interface != nullptr ? Item.Interface() : nullptr;
  // Drivers waiting for this GUID may be notified before the call returns, so their records can
  // come ahead of "Installed". The last null ends the list of GUID and interface pairs.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, Item.Guid, Interface, nullptr);
  if (EFI_ERROR(Status)) {
    TraceFormat("InstallFailed", u"%s (0x%lX)", Item.Name, Status);
    return;
  }
  Trace("Installed", Item.Name);
}

// Reuses InstallOne through a temporary row. QvServiceItemCount only fills the Item field, which
// InstallOne does not read; such a row must not reach Copies or a Stage lookup, where that value
// is past the last index.
VOID InstallDialogItem(const DIALOG_ITEM &Item) {
  InstallOne({QvServiceItemCount, Item.Name, Item.Guid, Item.Interface, nullptr});
}

// A StartTriggerCount of 2 gives two handles with the trigger GUID, and 0 gives none even when a
// stage is configured for it.
UINTN Copies(const STAND_IN_ITEM &Item) {
  return Item.Item == QvServiceStartTrigger ? mServicesSettings.StartTriggerCount : 1;
}

// Must select the same items as InstallStage, or a stage with work would get no event. If the
// start trigger is the only item of ReadyToBoot and its count is 0, the answer is FALSE and
// nothing is armed.
BOOLEAN StageHasItems(QV_SERVICE_STAGE Stage) {
  for (const STAND_IN_ITEM &Item : mItems) {
    if (mServicesSettings.Stage[Item.Item] == Stage && Copies(Item) > 0) return TRUE;
  }
  for (const DIALOG_ITEM &Item : mDialogItems) {
    if (mServicesSettings.DialogStage[Item.Item] == Stage) return TRUE;
  }
  return FALSE;
}

// The event is closed before anything is installed, so a later signal of the group cannot install
// the stage a second time.
VOID EFIAPI OnLaterStage(EFI_EVENT Event, VOID *Context) {
  (void)gBS->CloseEvent(Event);
  InstallStage(static_cast<const LATER_STAGE *>(Context)->Stage);
}

} // namespace

// Keeps no record of what it has installed: a second call for the same stage would install
// everything again on further handles.
VOID InstallStage(QV_SERVICE_STAGE Stage) {
  for (const STAND_IN_ITEM &Item : mItems) {
    if (mServicesSettings.Stage[Item.Item] != Stage) continue;
    for (UINTN Copy = 0; Copy < Copies(Item); ++Copy)
      InstallOne(Item);
  }
  for (const DIALOG_ITEM &Item : mDialogItems) {
    if (mServicesSettings.DialogStage[Item.Item] == Stage) InstallDialogItem(Item);
  }
}

// If arming the second stage fails, the first event is already in Events, so the caller's owners
// still release it.
EFI_STATUS ArmLaterStages(EventOwner (&Events)[QV_LATER_STAGES]) {
  for (UINTN Index = 0; Index < ARRAY_SIZE(mLaterStages); ++Index) {
    const LATER_STAGE &Later = mLaterStages[Index];
    // The slot in Events stays as the caller passed it.
    if (!StageHasItems(Later.Stage)) continue;
    if (Later.Stage == QvStageEndOfDxe) {
      RETURN_IF_ERROR(RegisterEndOfDxeHandler(OnLaterStage, &Later, &Events[Index]));
      continue;
    }
    // Held as a raw event only until Reset below; the early return is taken when creation failed,
    // so there is no event to lose.
    EFI_EVENT Event = nullptr;
    RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnLaterStage, &Later, Later.Group, &Event));
    Events[Index].Reset(Event);
  }
  return EFI_SUCCESS;
}
