/*
 * Turns a scenario into the ordered list of boot components that its boots share, and adjusts them
 * between boots. The constructor builds the list once and keeps plain pointers to the components
 * it must reach later, while mComponents owns them. The Change methods edit device descriptions,
 * legacy region switches or the PCD service in place, so the start order stays fixed. List hands
 * out the current components for a boot, and Report copies what some of them hold into its
 * outcome.
 */
#include "MachineComponents.h"

#include <algorithm>
#include <filesystem>

#include "PlatformServicesComponent.h"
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

// A slot is resolved through the drive kind, so a slot missing from this table finds no drive.
const SlotDrive kSlotDrives[] = {{DiskSlot::Ssd, DiskKind::Ata},
                                 {DiskSlot::Nvme, DiskKind::Nvme},
                                 {DiskSlot::Usb, DiskKind::Usb},
                                 {DiskSlot::Optical, DiskKind::Atapi}};

// Takes the first drive of the slot's kind in controller order: with two NVMe drives,
// DiskSlot::Nvme means the earlier one. The result points into Devices and is null when nothing
// matches, which PutMedium ignores.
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

// An empty image empties the drive but leaves the drive itself in place.
void PutMedium(DiskDescription *Disk, const std::string &Image) {
  if (Disk == nullptr) return;
  Disk->Image = Image;
  Disk->Present = !Image.empty();
}

void InsertMedia(MachineDevices &Devices, const std::vector<MachineDisk> &Disks) {
  for (const MachineDisk &Given : Disks)
    PutMedium(SlotDisk(Devices, Given.Slot), Given.Image);
}

// A slot takes precedence over the controller and disk numbers, which count from zero. With one
// controller, Controller 1 fails the check (1 >= 1) and yields null, so that medium is skipped.
DiskDescription *AddressedDisk(MachineDevices &Devices, const BootMedium &Medium) {
  if (Medium.Slot) return SlotDisk(Devices, *Medium.Slot);
  if (Medium.Controller >= Devices.Controllers.size()) return nullptr;
  auto &Disks = Devices.Controllers[Medium.Controller].Disks;
  return Medium.Disk < Disks.size() ? &Disks[Medium.Disk] : nullptr;
}

FirmwareVolumeConfig VolumeOf(const Scenario &Machine, const std::string &AppsDir) {
  FirmwareVolumeConfig Volume;
  Volume.Files = Machine.FvFiles;
  // FvApplications runs parallel to Files by index, and either list may be the shorter. An entry
  // "Tool" with AppsDir "apps" fills the PE32 sections of its file with apps/Tool.efi, except
  // those that already name a host file.
  for (size_t I = 0; I < Volume.Files.size() && I < Machine.FvApplications.size(); ++I) {
    if (Machine.FvApplications[I].empty()) continue;
    for (FvSectionConfig &Section : Volume.Files[I].Sections) {
      if (Section.Type == EFI_SECTION_PE32 && Section.HostFile.empty())
        Section.HostFile = (std::filesystem::path(AppsDir) / (Machine.FvApplications[I] + ".efi")).string();
    }
  }
  return Volume;
}

// A machine without a Legacy BIOS still gets Legacy Region 2 where the scenario switches it.
bool HasLegacyRegionTable(const Scenario &Machine) {
  // The later boots are searched too, because the service is created once, before the first boot,
  // and ChangeLegacyRegion can only adjust one that exists.
  return Machine.LegacyRegion || std::any_of(Machine.Boot.begin(), Machine.Boot.end(),
                                             [](const BootChanges &Boot) { return Boot.LegacyRegion.has_value(); });
}

} // namespace

// The scenario's controllers replace the preset's drives; its network card and volume files are
// installed on any machine, the preset's card unless the scenario drops it.
MachineComponents::MachineComponents(const Scenario &Machine, const std::string &DisksDir, const std::string &AppsDir) {
  bool Laptop = Machine.MachineDevices == "laptop";
  if (Laptop || Machine.Controllers) {
    MachineDevices Devices = Laptop ? DefaultLaptopDevices() : MachineDevices{};
    // Must precede InsertMedia, which looks up slots among the controllers the machine ends up
    // with.
    if (Machine.Controllers) Devices.Controllers = *Machine.Controllers;
    Devices.StateDir = DisksDir;
    InsertMedia(Devices, Machine.Disks);
    auto Component = std::make_unique<MachineDevicesComponent>(std::move(Devices));
    // The plain pointer is taken before ownership moves into the list; mHii, mLegacy and mServices
    // are set the same way.
    mDevices = Component.get();
    mComponents.push_back(std::move(Component));
  }
  if ((Laptop || Machine.Network) && Machine.NetworkPresent)
    mComponents.push_back(std::make_unique<NetworkCard>(Machine.Network.value_or(NetworkCardConfig{})));
  if (Laptop || !Machine.FvFiles.empty())
    mComponents.push_back(std::make_unique<FirmwareVolume>(VolumeOf(Machine, AppsDir)));
  // The platform's own partition and FAT drivers, as OVMF has them; connect-all binds them.
  mComponents.push_back(std::make_unique<PartitionDriver>());
  mComponents.push_back(std::make_unique<FatDriver>());
  if (Machine.GraphicsModes) mComponents.push_back(std::make_unique<GraphicsModesComponent>(*Machine.GraphicsModes));
  auto Hii = std::make_unique<hii::HiiComponent>();
  mHii = Hii.get();
  mComponents.push_back(std::move(Hii));
  mComponents.push_back(std::make_unique<SmbiosService>(Machine.Smbios.value_or(SmbiosConfig{})));
  // The place is kept even without PCD protocols, by pushing null, so ChangePcd can fill it later
  // without moving other components. Nothing may be inserted before this index afterwards.
  mPcdSlot = mComponents.size();
  // Only the address is kept, as the identity of the token list; ChangePcd expects the same
  // Scenario object, or it sees a change.
  mPcdTokens = &Machine.Pcds;
  mComponents.push_back(Machine.PcdProtocols ? std::make_unique<PcdService>(PcdConfig{Machine.Pcds, 0}) : nullptr);
  mComponents.push_back(std::make_unique<RegularExpressionService>());
  // OVMF has no CSM: legacy boot exists only on machines that say so.
  std::unique_ptr<LegacyBiosService> Legacy;
  // The first match decides: a table wins over the plain flag, and a machine that only switches
  // the region gets the service without its legacy BIOS part.
  if (Machine.LegacyBiosTable)
    Legacy = std::make_unique<LegacyBiosService>(*Machine.LegacyBiosTable);
  else if (Machine.LegacyBios)
    Legacy = std::make_unique<LegacyBiosService>();
  else if (HasLegacyRegionTable(Machine))
    Legacy = std::make_unique<LegacyBiosService>(LegacyBiosConfig{.InstallLegacyBios = false});
  if (Legacy) {
    mLegacy = Legacy.get();
    mComponents.push_back(std::move(Legacy));
  }
  // The boot manager stand-in reports its launches through the stand-in's trace protocol.
  bool BootManager =
      std::find(Machine.Drivers.begin(), Machine.Drivers.end(), kBootManagerDriver) != Machine.Drivers.end();
  // Either condition is enough, so Services() can be non-null for a scenario that merely lists the
  // boot manager driver.
  if (Machine.Services || BootManager) {
    auto Services = std::make_unique<PlatformServicesComponent>();
    mServices = Services.get();
    mComponents.push_back(std::move(Services));
  }
}

MachineComponents::~MachineComponents() = default;

void MachineComponents::ChangeMedia(const std::vector<BootMedium> &Media) {
  if (mDevices == nullptr || Media.empty()) return;
  // Works on a copy and writes it back whole, so drives not named in Media keep their images. If
  // two entries address one drive, the later wins.
  MachineDevices Devices = mDevices->Devices();
  for (const BootMedium &Medium : Media)
    PutMedium(AddressedDisk(Devices, Medium), Medium.Image);
  mDevices->SetDevices(std::move(Devices));
}

void MachineComponents::ChangeControllers(const std::vector<ControllerDescription> &Controllers) {
  if (mDevices == nullptr) return;
  MachineDevices Devices = mDevices->Devices();
  // The new list brings its own images, so media changes for the same boot have to be applied
  // after this call.
  Devices.Controllers = Controllers;
  mDevices->SetDevices(std::move(Devices));
}

void MachineComponents::ChangeLegacyRegion(const std::optional<LegacyRegionTable> &Scenario,
                                           const std::optional<LegacyRegionTable> &Boot) {
  if (mLegacy == nullptr) return;
  // Starts from the defaults on each call, so one boot's keys do not linger into the next. If
  // Scenario sets LockStatus and Boot sets only Present, the result has both, with UnlockStatus at
  // its default.
  LegacyRegionSwitches Switches;
  for (const std::optional<LegacyRegionTable> *Table : {&Scenario, &Boot}) {
    if (!*Table) continue;
    Switches.Present = (*Table)->Present.value_or(Switches.Present);
    Switches.UnlockStatus = (*Table)->UnlockStatus.value_or(Switches.UnlockStatus);
    Switches.LockStatus = (*Table)->LockStatus.value_or(Switches.LockStatus);
  }
  mLegacy->SetRegionSwitches(Switches);
}

// Made anew only when the boot differs from the one before, so a boot without changes keeps the
// service (and what it reports) as it was.
void MachineComponents::ChangePcd(const Scenario &Machine, const BootChanges *Boot) {
  const bool Installed = Boot != nullptr && Boot->PcdProtocols ? *Boot->PcdProtocols : Machine.PcdProtocols;
  const std::vector<PcdToken> &Tokens = Boot != nullptr && Boot->Pcds ? *Boot->Pcds : Machine.Pcds;
  std::unique_ptr<BootComponent> &Slot = mComponents[mPcdSlot];
  // Token lists are compared by address, not content. A boot with its own Pcds followed by one
  // without goes back to Machine.Pcds, a different address, so the service is rebuilt.
  if ((Slot != nullptr) == Installed && &Tokens == mPcdTokens) return;
  mPcdTokens = &Tokens;
  // Assigning destroys the former service, so pointers from an earlier List() call must not be
  // used after this.
  Slot = Installed ? std::make_unique<PcdService>(PcdConfig{Tokens, 0}) : nullptr;
}

void MachineComponents::Report(BootOutcome &Outcome) const {
  // The mailbox is copied before the HII check, since that check returns early when there is no
  // store.
  if (mLegacy != nullptr) {
    Outcome.LegacyMailbox = mLegacy->Mailbox();
    Outcome.LegacyMailboxWrites = mLegacy->MailboxWrites();
  }
  if (mHii == nullptr || mHii->Store() == nullptr) return;
  for (const auto &List : mHii->Store()->Lists())
    Outcome.HiiPackageLists.push_back(List->Guid);
}

std::vector<BootComponent *> MachineComponents::List() const {
  std::vector<BootComponent *> List;
  for (const auto &Component : mComponents) {
    // Skips the empty PCD place. The pointers stay owned by mComponents.
    if (Component != nullptr) List.push_back(Component.get());
  }
  return List;
}

} // namespace qv::host::qvsim
