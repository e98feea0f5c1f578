#include "MachineComponents.h"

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

MachineComponents::MachineComponents(const Scenario &Machine, const std::string &DisksDir) {
  if (Machine.MachineDevices == "laptop") {
    MachineDevices Devices = DefaultLaptopDevices();
    Devices.StateDir = DisksDir;
    mComponents.push_back(std::make_unique<MachineDevicesComponent>(std::move(Devices)));
    mComponents.push_back(std::make_unique<NetworkCard>(NetworkCardConfig{}));
    mComponents.push_back(std::make_unique<FirmwareVolume>(FirmwareVolumeConfig{}));
  }
  // The platform's own partition and FAT drivers, as OVMF has them; connect-all binds them.
  mComponents.push_back(std::make_unique<PartitionDriver>());
  mComponents.push_back(std::make_unique<FatDriver>());
  mComponents.push_back(std::make_unique<hii::HiiComponent>());
  mComponents.push_back(std::make_unique<SmbiosService>());
  mComponents.push_back(std::make_unique<PcdService>());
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
