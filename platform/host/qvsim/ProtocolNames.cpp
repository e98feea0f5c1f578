/*
 * Translates between protocol GUIDs and short names through one fixed table, which both directions
 * search from the top. A GUID without an entry is shown as its text, so a lookup by GUID always
 * yields something to print, while a lookup by name can fail. The same GUID text also serves as
 * the key for listing the protocols of a set of handles without repeats.
 */
#include "ProtocolNames.h"

#include <algorithm>

#include "BootDeviceFilter.h"
#include "BootDevicePolicy.h"
#include "BootOrderService.h"
#include "BootTriggers.h"
#include "DeviceName.h"
#include "FastBoot.h"
#include "FeatureQuery.h"
#include "LaunchServices.h"
#include "SetupCallbackDispatch.h"
#include "SystemInfoString.h"
#include "runtime/HostText.h"
#include "services/PlatformTrace.h"
#include "uefi/Uefi.h"

namespace qv::host::qvsim {

namespace {

// The GUID is held by address, so an entry refers to the protocol's own definition and does not
// repeat its value.
struct NamedProtocol {
  const EFI_GUID *Guid;
  const char *Name;
};

// Names and GUIDs should each appear once, because the first match wins in both directions and a
// second entry would never be found. The names also serve as input to ProtocolGuidByName, so
// renaming one changes what that function accepts as well as what reports show.
const NamedProtocol kProtocols[] = {
    {&EFI_DEVICE_PATH_PROTOCOL::Guid, "DevicePath"},
    {&EFI_LOADED_IMAGE_PROTOCOL::Guid, "LoadedImage"},
    {&gEfiLoadedImageDevicePathProtocolGuid, "LoadedImageDevicePath"},
    {&EFI_BLOCK_IO_PROTOCOL::Guid, "BlockIo"},
    {&EFI_DISK_IO_PROTOCOL::Guid, "DiskIo"},
    {&EFI_DISK_INFO_PROTOCOL::Guid, "DiskInfo"},
    {&EFI_STORAGE_SECURITY_COMMAND_PROTOCOL::Guid, "StorageSecurityCommand"},
    {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, "SimpleFileSystem"},
    {&EFI_PCI_IO_PROTOCOL::Guid, "PciIo"},
    {&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::Guid, "PciRootBridgeIo"},
    {&EFI_USB_IO_PROTOCOL::Guid, "UsbIo"},
    {&EFI_SIMPLE_NETWORK_PROTOCOL::Guid, "SimpleNetwork"},
    {&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid, "ManagedNetworkServiceBinding"},
    {&EFI_IP4_CONFIG2_PROTOCOL::Guid, "Ip4Config2"},
    {&EFI_PARTITION_INFO_PROTOCOL::Guid, "PartitionInfo"},
    {&gEfiPartTypeSystemPartGuid, "EfiSystemPartition"},
    {&EFI_LOAD_FILE_PROTOCOL::Guid, "LoadFile"},
    {&EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, "FirmwareVolume2"},
    {&EFI_DRIVER_BINDING_PROTOCOL::Guid, "DriverBinding"},
    {&EFI_COMPONENT_NAME2_PROTOCOL::Guid, "ComponentName2"},
    {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, "SimpleTextInput"},
    {&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::Guid, "SimpleTextInputEx"},
    {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, "SimpleTextOutput"},
    {&EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, "GraphicsOutput"},
    // The system's own protocols and presence markers (include/), and the host's trace protocol.
    {&BOOT_ORDER_SERVICE_PROTOCOL::Guid, "BootOrderService"},
    {&BOOT_ORDER_VARIABLE_LIST_PROTOCOL::Guid, "BootOrderVariableList"},
    {&gQvFullBootMarkerGuid, "FullBootMarker"},
    {&gQvBootOrderStartTriggerGuid, "StartTrigger"},
    {&gQvFormBuildTriggerGuid, "FormBuildTrigger"},
    {&gQvFormRefreshTriggerGuid, "FormRefreshTrigger"},
    {&gQvLegacySupportGuid, "LegacySupport"},
    {&gQvNoVariableListGuid, "NoVariableList"},
    {&gEfiVariableArchProtocolGuid, "VariableArch"},
    {&gQvBootPhaseSignalProtocolGuid, "BootPhaseSignal"},
    {&FAST_BOOT_PROTOCOL::Guid, "FastBoot"},
    {&FEATURE_QUERY_PROTOCOL::Guid, "FeatureQuery"},
    {&SETUP_CALLBACK_DISPATCH_PROTOCOL::Guid, "SetupCallbackDispatch"},
    {&BOOT_DEVICE_POLICY_PROTOCOL::Guid, "BootDevicePolicy"},
    {&FAST_BOOT_QUERY_PROTOCOL::Guid, "FastBootQuery"},
    {&SYSTEM_INFO_STRING_PROTOCOL::Guid, "SystemInfoString"},
    {&BOOT_DEVICE_FILTER_PROTOCOL::Guid, "BootDeviceFilter"},
    {&DEVICE_NAME_PROTOCOL::Guid, "DeviceName"},
    {&QV_PLATFORM_TRACE_PROTOCOL::Guid, "PlatformTrace"},
    {&ENCRYPTED_VOLUME_BOOT_PROTOCOL::Guid, "EncryptedVolumeBoot"},
    {&POST_BOOT_HOOK_PROTOCOL::Guid, "PostBootHook"},
    {&NETWORK_READY_PROTOCOL::Guid, "NetworkReady"},
};

// Returns a pointer into the static table, valid for the whole program, or null for a GUID without
// an entry.
const NamedProtocol *FindByGuid(const EFI_GUID &Guid) {
  for (const NamedProtocol &Protocol : kProtocols) {
    if (*Protocol.Guid == Guid) return &Protocol;
  }
  return nullptr;
}

} // namespace

// A caller can recognise an unnamed protocol by comparing the result with GuidText of the same
// GUID, as the report does.
std::string ProtocolName(const EFI_GUID &Guid) {
  const NamedProtocol *Named = FindByGuid(Guid);
  return Named != nullptr ? Named->Name : GuidText(Guid);
}

std::optional<EFI_GUID> ProtocolGuidByName(std::string_view Name) {
  // The comparison is exact, including case: BlockIo is found, blockio is not. GUID text is not
  // accepted here either.
  for (const NamedProtocol &Protocol : kProtocols) {
    if (Name == Protocol.Name) return *Protocol.Guid;
  }
  return std::nullopt;
}

std::string ProtocolLabel(const EFI_GUID &Guid) {
  const NamedProtocol *Named = FindByGuid(Guid);
  return Named != nullptr ? std::string(Named->Name) + " (" + GuidText(Guid) + ")" : GuidText(Guid);
}

// Collects a pair of text and GUID for each protocol on each handle, then sorts and removes
// repeats. Two handles with BlockIo and DevicePath each give four pairs and two results; no
// handles give an empty list.
std::vector<EFI_GUID> InstalledProtocols(const std::vector<HandleSnapshot> &Handles) {
  std::vector<std::pair<std::string, EFI_GUID>> Found;
  for (const HandleSnapshot &Handle : Handles) {
    for (const EFI_GUID &Guid : Handle.Protocols)
      Found.emplace_back(GuidText(Guid), Guid);
  }
  // The sort must come before unique, which removes only neighbours that are equal. It also makes
  // the order independent of the order of the handles.
  std::sort(Found.begin(), Found.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  Found.erase(std::unique(Found.begin(), Found.end(), [](const auto &A, const auto &B) { return A.first == B.first; }),
              Found.end());
  std::vector<EFI_GUID> Guids;
  for (const auto &[Text, Guid] : Found)
    Guids.push_back(Guid);
  return Guids;
}

} // namespace qv::host::qvsim
