// Installs the machine's PCI root bridge, PCI functions and disks from a MachineDevices description
// at the start of each boot, and drops them when the boot ends. The component's own image stands for
// the NVMe driver: it opens the NVMe controllers BY_DRIVER, their namespaces as its children, and
// names each namespace (model and serial) through Component Name 2. Media outlive the boots: a removable
// drive whose image changed, or whose media went in or out, between two boots gets a new MediaId
// and keeps its handle's device path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "devices/BlockDevice.h"
#include "devices/DeviceDriver.h"
#include "devices/DiskInfoDevice.h"
#include "devices/MachineDevices.h"
#include "devices/Pci.h"
#include "devices/PciRootBridge.h"
#include "devices/StorageSecurityDevice.h"
#include "devices/UsbIoDevice.h"

namespace qv::host {

class MachineDevicesComponent : public BootComponent {
public:
  explicit MachineDevicesComponent(MachineDevices Devices);
  ~MachineDevicesComponent() override;
  // Takes effect at the next Start.
  void SetDevices(MachineDevices Devices) { mDevices = std::move(Devices); }
  const MachineDevices &Devices() const { return mDevices; }

  const char *Name() const override { return "MachineDevices"; }
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  // What could not be installed at the last Start (a missing image, a disk on the wrong controller).
  const std::vector<std::string> &Errors() const { return mErrors; }
  // During a boot: the handle of Controllers[C].Disks[D], or null when it was not installed.
  EFI_HANDLE DiskHandle(size_t C, size_t D) const;
  PciRootBridge *RootBridge() const { return mRoot.get(); }

private:
  struct MEDIUM_SLOT; // a drive's medium, across boots
  struct DRIVE;       // a drive's protocols, for one boot
  void StartController(EFI_BOOT_SERVICES *Bs, size_t Index, uint64_t &NextBarAddress);
  void StartDrive(EFI_BOOT_SERVICES *Bs, const ControllerDescription &Controller, const PciFunction &Parent, size_t C,
                  size_t D);
  DiskMedium *CurrentMedium(const ControllerDescription &Controller, const DiskDescription &Disk, uint32_t &MediaId);
  void StartNvmeDriver(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle);
  void NameChild(EFI_BOOT_SERVICES *Bs, const PciFunction &Parent, EFI_HANDLE Child, const std::u16string &Name);

  MachineDevices mDevices;
  std::vector<std::string> mErrors;
  std::map<std::string, std::unique_ptr<MEDIUM_SLOT>> mMedia;
  std::unique_ptr<PciRootBridge> mRoot;
  std::vector<std::unique_ptr<PciFunction>> mFunctions;
  std::vector<std::unique_ptr<DRIVE>> mDrives;
  std::unique_ptr<ComponentNames> mNvmeNames;
  EFI_HANDLE mNvmeDriver = nullptr; // the image managing the NVMe controllers; null without one
};

} // namespace qv::host
