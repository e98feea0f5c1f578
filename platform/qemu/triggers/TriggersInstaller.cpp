// QvTriggersInstaller: the last driver option of a run on real firmware. It installs what this
// platform's boot manager would, when the boot manager would: the boot-order start trigger and the
// legacy presence, as the configuration's triggers section says. On OVMF the stand-in, loaded
// before the drivers under test, would otherwise install the trigger at its own entry, before those
// drivers exist. It first reports what the firmware has connected by now.
#include "BootTriggers.h"
#include "Markers.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "services/ServicesConfig.h"
#include "services/ServicesConfigFile.h"
#include "services/Trace.h"
#include "uefi/PciIo.h"
#include "uefi/SimpleNetwork.h"
#include "uefi/UsbIo.h"

namespace {

UINTN HandleCount(const EFI_GUID *Protocol) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  return EFI_ERROR(LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Handles, &Count)) ? 0 : Count;
}

VOID ReportConnected() {
  Marker(u"probe installer pci-io %lu block-io %lu file-systems %lu usb-io %lu network %lu",
         HandleCount(&EFI_PCI_IO_PROTOCOL::Guid), HandleCount(&EFI_BLOCK_IO_PROTOCOL::Guid),
         HandleCount(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid), HandleCount(&EFI_USB_IO_PROTOCOL::Guid),
         HandleCount(&EFI_SIMPLE_NETWORK_PROTOCOL::Guid));
}

// A presence protocol on a handle of its own, recorded as the stand-in records its installs.
VOID InstallPresence(const EFI_GUID *Guid, const CHAR16 *Name) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, Guid, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    TraceFormat("InstallFailed", u"%s (0x%lX)", Name, Status);
    return;
  }
  Trace("Installed", Name);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  TraceConnect();
  ReportConnected();
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadServicesConfigRecord(ImageHandle, &Bytes, &Size);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS; // no scenario: the stand-in's defaults hold
  RETURN_IF_ERROR(Status);
  PoolPtr<QV_SERVICES_SETTINGS> Settings(
      static_cast<QV_SERVICES_SETTINGS *>(AllocateZeroPool(sizeof(QV_SERVICES_SETTINGS))));
  if (!Settings) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(ParseServicesConfig(Bytes.Get(), Size, Settings.Get()));
  if (!Settings->TriggersGiven) return EFI_SUCCESS;
  // The legacy presence first: the boot order core reads it when a start trigger arrives.
  if (Settings->Triggers.LegacySupport != 0) InstallPresence(&gQvLegacySupportGuid, u"LegacySupport");
  for (UINT8 Index = 0; Index < Settings->Triggers.StartTriggerCount; ++Index)
    InstallPresence(&gQvBootOrderStartTriggerGuid, u"StartTrigger");
  return EFI_SUCCESS;
}
