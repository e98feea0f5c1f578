// The pieces of the platform services stand-in, one file each: the services with their interfaces,
// the listeners for the boot order core's signals, and the installation by stage.
#pragma once

#include "ServicesConfig.h"
#include "kit/Protocol.h"
#include "uefi/HiiPackages.h"
#include "uefi/Uefi.h"

// The configuration of this boot, read at entry (PlatformServices.cpp).
extern QV_SERVICES_SETTINGS mServicesSettings;

// The interfaces the stand-in installs; each is ready once the settings are read.
VOID *FeatureQueryInterface();
VOID *SetupCallbackDispatchInterface();
VOID *BootDevicePolicyInterface();
VOID *FastBootQueryInterface();
VOID *SystemInfoStringInterface();
VOID *EncryptedVolumeInterface();
VOID *PostBootHookInterface();
VOID *NetworkReadyInterface();
VOID *BootDeviceFilterInterface();
// The dialog services (Dialog*StandIn.cpp).
VOID *DialogServiceInterface();
VOID *UiScreenInterface();
VOID *ConfirmCodeInterface();
VOID *ModeQueryInterface();
VOID *SecuritySettingsInterface();
VOID *PlatformCryptoInterface();

// Size fresh bytes (salts of new passwords, the crypto service's fill): from the configured seed,
// reproducibly, or else from the build's generator (PlatformCryptoStandIn.cpp).
//   EFI_SUCCESS       Buffer filled.
//   EFI_DEVICE_ERROR  the generator failed.
[[nodiscard]] EFI_STATUS FillFreshBytes(VOID *Buffer, UINTN Size);

// Puts each configured device name on its handle (DeviceNameStandIn.cpp).
VOID InstallDeviceNames();

// The first handle whose device path is exactly Path.
//   EFI_SUCCESS            *Found written.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_NOT_FOUND          no such handle.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
[[nodiscard]] EFI_STATUS FindHandleByPath(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Found);

// Registers Names (terminated) as strings 2 .. Count + 1 of a package list of the stand-in's own
// (PolicyNames.cpp).
//   EFI_SUCCESS            *Handle is the new list.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          HiiAddPackageList's status (EFI_NOT_FOUND without an HII database).
[[nodiscard]] EFI_STATUS RegisterPolicyNames(const CHAR16 *const *Names, UINTN Count, EFI_HII_HANDLE *Handle);
constexpr EFI_STRING_ID QV_POLICY_FIRST_NAME_ID = 2;

// The events the entry point creates are handed out in owners, so that a failing entry point leaves
// no notify function behind in an image that is about to be unloaded.
constexpr UINTN QV_SIGNAL_LISTENERS = 3;
constexpr UINTN QV_LATER_STAGES = 2;

// Registers a protocol notification for each of the boot order core's signals; each signal is
// recorded when it arrives.
//   EFI_SUCCESS  all registered; Events own them.
//   other        CreateEvent's or RegisterProtocolNotify's status.
[[nodiscard]] EFI_STATUS ListenForBootOrderSignals(EventOwner (&Events)[QV_SIGNAL_LISTENERS]);

// Installs every item configured for Stage, in the fixed order: the services, the boot device
// filter, the device names, legacy support, the no-variable-list marker, the full-boot marker, the
// start triggers, the form-build and the form-refresh trigger. A failed install is recorded and the others go on.
VOID InstallStage(QV_SERVICE_STAGE Stage);

// Arms the EndOfDxe and ReadyToBoot handlers that install those stages, for the stages that have
// anything to install. Each handler runs once and closes its event.
//   EFI_SUCCESS  armed (or nothing to arm); Events own the armed ones.
//   other        CreateEventEx's status.
[[nodiscard]] EFI_STATUS ArmLaterStages(EventOwner (&Events)[QV_LATER_STAGES]);
