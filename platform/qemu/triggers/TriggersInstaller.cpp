// QvTriggersInstaller: the last driver option of a run on real firmware. It installs what this
// platform's boot manager would, when the boot manager would: the boot-order start trigger and the
// legacy presence, as the configuration's triggers section says. On OVMF the stand-in, loaded
// before the drivers under test, would otherwise install the trigger at its own entry, before those
// drivers exist. OVMF has connected only the boot disk's controller when driver options run; a
// platform boot manager connects every device before it lets the boot order core enumerate, so the
// installer does that first, and reports what was connected before and after.
#include "BootTriggers.h"
#include "Markers.h"
#include "VariableDump.h"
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

VOID ReportConnected(const CHAR16 *When) {
  Marker(u"probe installer %s pci-io %lu block-io %lu file-systems %lu usb-io %lu network %lu", When,
         HandleCount(&EFI_PCI_IO_PROTOCOL::Guid), HandleCount(&EFI_BLOCK_IO_PROTOCOL::Guid),
         HandleCount(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid), HandleCount(&EFI_USB_IO_PROTOCOL::Guid),
         HandleCount(&EFI_SIMPLE_NETWORK_PROTOCOL::Guid));
}

// Every controller, recursively, until a pass adds no handle: connecting one bus can make handles a
// later pass has to connect (the USB stick below its host controller).
VOID ConnectAll() {
  UINTN Before = 0;
  for (UINTN Pass = 0; Pass < 8; ++Pass) {
    PoolPtr<EFI_HANDLE> Handles;
    UINTN Count = 0;
    if (EFI_ERROR(LocateHandleBuffer(AllHandles, nullptr, nullptr, &Handles, &Count)) || Count == Before) return;
    for (UINTN Index = 0; Index < Count; ++Index)
      (void)gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, TRUE);
    Before = Count;
  }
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
  ReportConnected(u"found");
  ConnectAll();
  ReportConnected(u"connected");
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
  // The boot order core did its start work inside the first trigger's installation. OVMF's boot
  // manager changes BootOrder later (it reorders by QEMU's boot indexes and adds its own options
  // back), so the variables as our drivers left them are shown here, for the fidelity check.
  if (Settings->Triggers.StartTriggerCount != 0) ReportVariableBytes(u"installer");
  return EFI_SUCCESS;
}
