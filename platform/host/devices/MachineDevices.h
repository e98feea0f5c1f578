// The simulated machine's PCI devices and the disks behind them, as a plain description the scenario
// layer fills (from TOML) and MachineDevicesComponent installs at the start of every boot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Pci.h"

namespace qv::host {

enum class DiskKind {
  Ata,   // SATA disk behind AHCI: Sata(port,pmp,lun)
  Atapi, // SATA optical drive behind AHCI: 2048-byte blocks, removable
  Nvme,  // NVMe namespace: NVMe(nsid,eui64)
  Scsi,  // SCSI disk: Scsi(target,lun)
  Usb,   // USB mass-storage stick behind xHCI: USB(port,0)
};

// A string descriptor as the device sends it: bLength, bDescriptorType (3), then UTF-16LE. Raw, so
// a machine can send one whose length or type is wrong.
using UsbStringBytes = std::vector<uint8_t>;

// The descriptor of Text: its characters up to the 126 a one-byte bLength holds.
UsbStringBytes UsbStringDescriptor(std::u16string_view Text);

struct UsbDeviceInfo {
  uint16_t VendorId = 0x0781;
  uint16_t ProductId = 0x5583;
  uint16_t BcdDevice = 0x0100;
  uint16_t BcdUsb = 0x0300;
  uint16_t BulkMaxPacket = 1024;
  // The device's strings; one not given has index 0 in the device descriptor.
  std::optional<UsbStringBytes> Manufacturer;
  std::optional<UsbStringBytes> Product;
  std::optional<UsbStringBytes> SerialNumber;
  // String descriptor 0: the languages the strings are offered in (all in each).
  std::vector<uint16_t> Languages = {0x0409};
};

struct DiskDescription {
  DiskKind Kind = DiskKind::Ata;
  // Base image file (raw disk or ISO), used through a copy-on-write overlay; empty gives a blank disk
  // of SizeBytes kept in memory for the run.
  std::string Image;
  uint64_t SizeBytes = 64ull << 20;
  uint32_t BlockSize = 512;
  bool Removable = false;
  bool Present = true; // media in the drive; false for an empty optical drive or card reader
  bool ReadOnly = false;
  bool WriteCaching = false;
  // Identification, as the device reports it (ATA/NVMe model/serial/firmware; SCSI/USB product and
  // revision come from Model and Firmware, the vendor from Vendor).
  std::string Model = "QV SIMULATED DISK";
  std::string Serial = "QV0000000001";
  std::string Firmware = "1.0";
  std::string Vendor = "QV"; // SCSI INQUIRY vendor identification (8 characters)
  // Address on the controller: SATA port / SCSI target / USB root port.
  uint16_t Port = 0;
  uint16_t PortMultiplierPort = 0xFFFF; // SATA: 0xFFFF when attached directly to the port
  uint16_t Lun = 0;
  uint32_t NamespaceId = 1;       // NVMe
  std::array<uint8_t, 8> Eui64{}; // NVMe IEEE EUI-64 as the Identify Namespace data holds it
  UsbDeviceInfo Usb;              // USB
  // TCG Level 0 Discovery response (see TcgDiscovery.h to build one); empty means the drive has no
  // security protocols and gets no Storage Security Command protocol.
  std::vector<uint8_t> TcgDiscovery;
  // A drive a vendor's driver presents (a RAID volume): a vendor-defined hardware node with this GUID
  // in place of the kind's own node below the controller.
  std::optional<EFI_GUID> VendorNode;
  // With TcgDiscovery: the protocol ids security protocol 00h lists (nullopt: 00h, 01h, 02h), and an
  // error the Level 0 Discovery IF-RECV fails with (0: it answers).
  std::optional<std::vector<uint8_t>> SecurityProtocols;
  uint64_t TcgDiscoveryStatus = 0;
  // What Disk Info's Identify and Inquiry return, whole, in place of the data built from the fields
  // above (NVMe: no namespace data follows a raw Identify); empty: the drive has none.
  std::optional<std::vector<uint8_t>> Identify;
  std::optional<std::vector<uint8_t>> Inquiry;
};

enum class ControllerKind { Ahci, Nvme, Scsi, Xhci };

struct ControllerDescription {
  ControllerKind Kind = ControllerKind::Ahci;
  uint8_t Device = 0;
  uint8_t Function = 0;
  // Zero ids take the kind's defaults (the controllers QEMU's q35 machine offers).
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint16_t SubsystemVendorId = 0x1AF4;
  uint16_t SubsystemId = 0x1100;
  std::vector<DiskDescription> Disks;
};

struct MachineDevices {
  // Where the disks' copy-on-write overlays go; empty keeps writes in memory for the run.
  std::string StateDir;
  // Functions without children of ours (host bridge, LPC, ...): they only answer PCI I/O.
  std::vector<PciFunctionConfig> PlainFunctions;
  std::vector<ControllerDescription> Controllers;
};

// The default laptop: AHCI at Pci(0x1F,0x2) with an SSD on port 0 and an empty optical drive on
// port 1, NVMe at Pci(0x3,0x0) with namespace 1 (EUI-64 01..08), and a USB stick on port 0 of the
// xHCI at Pci(0x4,0x0). Disks are blank and in memory.
MachineDevices DefaultLaptopDevices();

} // namespace qv::host
