/*
 * Describes the default machine: an AHCI controller with a SATA SSD and an optical drive marked as
 * not present, an NVMe controller with one namespace, and an xHCI controller with a removable USB
 * stick. It only fills in plain data and opens no medium. Disks are copied into their controller
 * and controllers into the result, so each must be complete before it is assigned.
 */
#include "devices/MachineDevices.h"

namespace qv::host {

// Blank disks are the sizes of the images scripts/make-images.sh makes for them, so a scenario that
// swaps one for the other sees the same drive.
MachineDevices DefaultLaptopDevices() {
  MachineDevices Devices;
  ControllerDescription Ahci;
  Ahci.Kind = ControllerKind::Ahci;
  Ahci.Device = 0x1F;
  Ahci.Function = 0x2;
  DiskDescription Ssd;
  Ssd.Kind = DiskKind::Ata;
  Ssd.Port = 0;
  // Shifting by 20 counts in MiB: 128 MiB is 134,217,728 bytes, or 262,144 blocks of 512 bytes.
  Ssd.SizeBytes = 128ull << 20;
  Ssd.Model = "QV LAPTOP SSD 256GB";
  Ssd.Serial = "QVSSD0001";
  Ssd.Firmware = "QV01";
  DiskDescription Optical;
  Optical.Kind = DiskKind::Atapi;
  Optical.Port = 1;
  Optical.Present = false;
  Optical.Model = "QV DVD-ROM";
  Optical.Serial = "QVDVD0001";
  Optical.Firmware = "1.00";
  Ahci.Disks = {Ssd, Optical};

  ControllerDescription Nvme;
  Nvme.Kind = ControllerKind::Nvme;
  Nvme.Device = 0x3;
  DiskDescription Namespace;
  Namespace.Kind = DiskKind::Nvme;
  Namespace.NamespaceId = 1;
  Namespace.SizeBytes = 16ull << 20;
  // A constant identifier, so the namespace looks the same on every run.
  Namespace.Eui64 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  Namespace.Model = "QV NVMe SSD";
  Namespace.Serial = "QVNVME0001";
  Namespace.Firmware = "1.0";
  Nvme.Disks = {Namespace};

  ControllerDescription Xhci;
  Xhci.Kind = ControllerKind::Xhci;
  Xhci.Device = 0x4;
  DiskDescription Stick;
  Stick.Kind = DiskKind::Usb;
  Stick.Port = 0;
  Stick.Removable = true;
  Stick.SizeBytes = 32ull << 20;
  Stick.Vendor = "QV";
  Stick.Model = "USB Flash Disk";
  Stick.Firmware = "1.00";
  Stick.Usb.Manufacturer = UsbStringDescriptor(u"QV Storage");
  Stick.Usb.Product = UsbStringDescriptor(u"USB Flash Disk");
  Stick.Usb.SerialNumber = UsbStringDescriptor(u"QVUSB0001");
  Xhci.Disks = {Stick};

  Devices.Controllers = {Ahci, Nvme, Xhci};
  return Devices;
}

} // namespace qv::host
