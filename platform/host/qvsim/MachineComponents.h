// The host-side firmware a scenario's machine carries in every boot: its devices, the HII database,
// SMBIOS, PCD, Regular Expression and, where the machine has them, the legacy BIOS stand-ins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Scenario.h"
#include "core/Boot.h"

namespace qv::host {
class LegacyBiosService;
class MachineDevicesComponent;
} // namespace qv::host
namespace qv::host::hii {
class HiiComponent;
}

namespace qv::host::qvsim {

class PlatformServicesComponent;

// The platform boot manager stand-in's driver name in a scenario's `drivers`.
constexpr const char *kBootManagerDriver = "QvBootManager";

class MachineComponents {
public:
  // DisksDir holds the disks' copy-on-write overlays (the state directory); AppsDir is where a
  // firmware volume file's application name is found.
  MachineComponents(const Scenario &Machine, const std::string &DisksDir, const std::string &AppsDir = "");
  ~MachineComponents();
  MachineComponents(const MachineComponents &) = delete;
  MachineComponents &operator=(const MachineComponents &) = delete;

  // In start order: devices first, so the services see them.
  std::vector<BootComponent *> List() const;
  // Puts the media in their drives from the next boot on; nothing on a machine without drives.
  void ChangeMedia(const std::vector<BootMedium> &Media);
  // Replaces the storage controllers and drives from the next boot on; nothing on a machine without
  // drives. A drive keeps its medium's writes only where it stays (same controller, kind and address).
  void ChangeControllers(const std::vector<ControllerDescription> &Controllers);
  // What the platform services stand-in gets from the host; null for a scenario without [services].
  PlatformServicesComponent *Services() const { return mServices; }
  // How Legacy Region 2 behaves from the next boot on: the scenario's [legacy_region] with Boot's
  // keys over it; nothing on a machine without the legacy stand-ins.
  void ChangeLegacyRegion(const std::optional<LegacyRegionTable> &Scenario,
                          const std::optional<LegacyRegionTable> &Boot);
  // The PCD protocols of the next boot: the scenario's [[pcd]] and machine.pcd, or Boot's own.
  void ChangePcd(const Scenario &Machine, const BootChanges *Boot);
  // Adds to a finished boot's outcome what the components hold (BootRequest::Report): the package
  // lists of the HII database, the legacy recovery mailbox.
  void Report(BootOutcome &Outcome) const;

private:
  std::vector<std::unique_ptr<BootComponent>> mComponents;
  MachineDevicesComponent *mDevices = nullptr;
  hii::HiiComponent *mHii = nullptr;
  PlatformServicesComponent *mServices = nullptr;
  LegacyBiosService *mLegacy = nullptr;
  // The PCD service's place in the start order (empty while a boot has no PCD protocols), and what
  // it was made from.
  size_t mPcdSlot = 0;
  const std::vector<PcdToken> *mPcdTokens = nullptr;
};

} // namespace qv::host::qvsim
