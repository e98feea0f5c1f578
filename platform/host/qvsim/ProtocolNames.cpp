#include "ProtocolNames.h"

#include "runtime/HostText.h"
#include "uefi/Uefi.h"

namespace qv::host::qvsim {

namespace {

struct NamedProtocol {
  const EFI_GUID *Guid;
  const char *Name;
};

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
    {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, "SimpleTextInput"},
    {&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::Guid, "SimpleTextInputEx"},
    {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, "SimpleTextOutput"},
    {&EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, "GraphicsOutput"},
};

} // namespace

std::string ProtocolName(const EFI_GUID &Guid) {
  for (const NamedProtocol &Protocol : kProtocols) {
    if (*Protocol.Guid == Guid) return Protocol.Name;
  }
  return GuidText(Guid);
}

} // namespace qv::host::qvsim
