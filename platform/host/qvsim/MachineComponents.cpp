#include "MachineComponents.h"

#include <algorithm>

#include "devices/FirmwareVolume.h"
#include "devices/MachineDevicesComponent.h"
#include "devices/NetworkCard.h"
#include "firmware/LegacyBiosService.h"
#include "firmware/PcdService.h"
#include "firmware/RegularExpressionService.h"
#include "firmware/SmbiosService.h"
#include "hii/HiiComponent.h"
#include "storage/FatDriver.h"
#include "storage/PartitionDriver.h"

namespace qv::host::qvsim {
namespace {

struct SlotDrive {
  DiskSlot Slot;
  DiskKind Kind; // the preset has one drive of each kind
};

const SlotDrive kSlotDrives[] = {{DiskSlot::Ssd, DiskKind::Ata},
                                 {DiskSlot::Nvme, DiskKind::Nvme},
                                 {DiskSlot::Usb, DiskKind::Usb},
                                 {DiskSlot::Optical, DiskKind::Atapi}};

DiskDescription *SlotDisk(MachineDevices &Devices, DiskSlot Slot) {
  const auto *Drive = std::find_if(std::begin(kSlotDrives), std::end(kSlotDrives),
                                   [&](const SlotDrive &Entry) { return Entry.Slot == Slot; });
  if (Drive == std::end(kSlotDrives)) return nullptr;
  for (ControllerDescription &Controller : Devices.Controllers) {
    for (DiskDescription &Disk : Controller.Disks) {
      if (Disk.Kind == Drive->Kind) return &Disk;
    }
  }
  return nullptr;
}

void InsertMedia(MachineDevices &Devices, const std::vector<MachineDisk> &Disks) {
  for (const MachineDisk &Given : Disks) {
    DiskDescription *Disk = SlotDisk(Devices, Given.Slot);
    if (Disk == nullptr) continue;
    Disk->Image = Given.Image;
    Disk->Present = !Given.Image.empty();
  }
}

} // namespace

MachineComponents::MachineComponents(const Scenario &Machine, const std::string &DisksDir) {
  if (Machine.MachineDevices == "laptop") {
    MachineDevices Devices = DefaultLaptopDevices();
    Devices.StateDir = DisksDir;
    InsertMedia(Devices, Machine.Disks);
    mComponents.push_back(std::make_unique<MachineDevicesComponent>(std::move(Devices)));
    mComponents.push_back(std::make_unique<NetworkCard>(NetworkCardConfig{}));
    mComponents.push_back(std::make_unique<FirmwareVolume>(FirmwareVolumeConfig{}));
  }
  // The platform's own partition and FAT drivers, as OVMF has them; connect-all binds them.
  mComponents.push_back(std::make_unique<PartitionDriver>());
  mComponents.push_back(std::make_unique<FatDriver>());
  mComponents.push_back(std::make_unique<hii::HiiComponent>());
  mComponents.push_back(std::make_unique<SmbiosService>());
  mComponents.push_back(std::make_unique<PcdService>(PcdConfig{Machine.Pcds, 0}));
  mComponents.push_back(std::make_unique<RegularExpressionService>());
  // OVMF has no CSM: legacy boot exists only on machines that say so.
  if (Machine.LegacyBios) mComponents.push_back(std::make_unique<LegacyBiosService>());
}

MachineComponents::~MachineComponents() = default;

std::vector<BootComponent *> MachineComponents::List() const {
  std::vector<BootComponent *> List;
  for (const auto &Component : mComponents)
    List.push_back(Component.get());
  return List;
}

} // namespace qv::host::qvsim
