// The boot order core's module state and the steps its entry point and start work are made of.
// Everything here runs on the boot processor at TPL_CALLBACK or below; nothing takes a lock.
#pragma once

#include "BootDevicePolicy.h"
#include "BootOrderRecords.h"
#include "BootOrderService.h"
#include "FeatureQuery.h"
#include "SetupCallbackDispatch.h"
#include "SystemInfoString.h"
#include "uefi/Uefi.h"

// What the entry point looked up once; protocols stay cached for the boot.
struct BOOT_ORDER_CORE_CONTEXT {
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRouting;
  EFI_HII_FONT_PROTOCOL *HiiFont;
  EFI_HII_IMAGE_PROTOCOL *HiiImage;
  EFI_SMBIOS_PROTOCOL *Smbios;
  VOID *DxeServices;
  VOID *HobList;
  FEATURE_QUERY_PROTOCOL *FeatureQuery;          // may arrive after the entry point
  SYSTEM_INFO_STRING_PROTOCOL *SystemInfoString; // located on first use
  EFI_HII_HANDLE StringPackage;                  // the driver's strings, added on the full path only
  BOOLEAN StartWorkDone;
  BOOLEAN BootOptionsRefreshed; // the UEFI and the legacy pass share one refresh a boot
};

extern BOOT_ORDER_CORE_CONTEXT mBootOrderCore;

// ---- Entry steps
// Caches the platform's protocols and tables, waits for the feature query, registers the setup list
// handlers and, when both registrations succeed, lets the device policy refresh its lists.
VOID LocatePlatformServices();
// Installs the full-boot marker when the stored lists do not show that BootOrder is consistent with
// them. Returns TRUE when the boot counted as consistent.
BOOLEAN CheckConfiguration();
// A setup reordering of the UEFI list on a boot armed for the fast path is written, BootOrder is
// rebuilt and the machine cold-resets, so that no option boots in the old order. Returns only when
// nothing had to be done (or the reset came back).
VOID ApplyResetRule();
// Runs the start work now when the start trigger is present, or when it arrives.
VOID ArmStartWork();
// Publishes BOOT_ORDER_VARIABLE_LIST_PROTOCOL where the platform allows it.
//   EFI_SUCCESS            published.
//   EFI_ACCESS_DENIED      the platform's no-variable-list protocol is present.
//   EFI_NOT_FOUND          the feature query is not there (yet).
//   EFI_UNSUPPORTED        the feature query said no.
//   EFI_OUT_OF_RESOURCES   the record could not be allocated.
//   anything else          InstallMultipleProtocolInterfaces's status.
[[nodiscard]] EFI_STATUS PublishVariableList();
// Installs BOOT_ORDER_SERVICE_PROTOCOL on a new handle (InstallProtocolInterface's status).
[[nodiscard]] EFI_STATUS InstallBootOrderService();

// ---- Start work
// Once per boot: the fast path republishes what the last full boot saved, the full path maintains
// the lists.
VOID RunStartWork();
VOID RunFastPath();
VOID RunFullPath();

// ---- Full path seams (the list maintenance passes and the setup lists hook in here)
VOID RunUefiBootOrderMaintenance();
VOID RunLegacyBootOrderMaintenance();
// Set once the legacy pass found a legacy BIOS with a BBS table; it stays for the rest of the boot.
BOOLEAN IsLegacyBootAvailable();
VOID RegisterUefiFormTriggers();
VOID RegisterLegacyFormTriggers();
// The first step of both passes: the stored Boot#### options reconciled with the devices, once a boot
// whichever pass comes first.
VOID RefreshBootOptionsOnce();

// ---- Services of this driver
// The registry behind BOOT_ORDER_SERVICE_PROTOCOL (statuses as documented in BootOrderService.h).
[[nodiscard]] EFI_STATUS AddExcludedVolumeLabel(const CHAR16 *Label, UINTN Length);
BOOLEAN IsExcludedVolumeLabel(const CHAR16 *Label);

// Setup question handlers (registered at entry) for the legacy (0x3106) and UEFI (0x3107) lists.
EFI_STATUS EFIAPI LegacyListQuestionHandler(SETUP_CALLBACK_RECORD *Record);
EFI_STATUS EFIAPI UefiListQuestionHandler(SETUP_CALLBACK_RECORD *Record);

// ---- Helpers shared by the steps
// TRUE when some handle carries Guid (presence protocols have a NULL interface).
BOOLEAN IsProtocolPresent(const EFI_GUID *Guid);
// Installs the full-boot marker on a new handle (InstallMultipleProtocolInterfaces's status).
[[nodiscard]] EFI_STATUS InstallFullBootMarker();
// Registers Notify for the arrival of Guid without signalling it now: an EVT_NOTIFY_SIGNAL event at
// TPL_CALLBACK. The event lives for the rest of the boot.
//   EFI_SUCCESS            registered.
//   anything else          CreateEvent's or RegisterProtocolNotify's status; no event is left behind.
[[nodiscard]] EFI_STATUS RegisterProtocolArrival(const EFI_GUID *Guid, EFI_EVENT_NOTIFY Notify, VOID *Context);
