// Stand-ins for a Compatibility Support Module: EFI_LEGACY_BIOS_PROTOCOL with a BBS table from
// LegacyBiosConfig, and EFI_LEGACY_REGION2_PROTOCOL over a LegacyRegion. There is no real-mode
// BIOS behind them: LegacyBoot records which device would boot and ends the boot there, as the OS
// taking over the machine would.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "firmware/LegacyRegion.h"
#include "uefi/LegacyBios.h"
#include "uefi/LegacyRegion2.h"
#include "uefi/SystemTable.h"

namespace qv::host {

struct LegacyBbsDevice {
  uint16_t DeviceType = BBS_TYPE_HARDDRIVE;
  uint16_t BootPriority = BBS_UNPRIORITIZED_ENTRY; // the boot manager assigns the order
  std::string Description = "SATA0: QV SSD 256GB";
  uint16_t StatusFlags = BBS_STATUS_ENABLED | BBS_STATUS_MEDIA_PRESENT;
  uint16_t BootHandlerSegment = 0; // BEV devices: their option ROM's entry point
  uint16_t BootHandlerOffset = 0;
  uint32_t Bus = 0, Device = 0x17, Function = 0;
  uint8_t Class = 0x01, SubClass = 0x06; // PCI class of the controller (here AHCI)
};

// One entry of a table given whole (a scenario's [legacy_bios]): every field a boot manager reads,
// and the strings the entry's real-mode pointers name (empty: the pointer is 0:0).
struct LegacyBbsEntry {
  uint16_t Index = 0;
  uint16_t DeviceType = BBS_TYPE_HARDDRIVE;
  uint16_t BootPriority = BBS_UNPRIORITIZED_ENTRY;
  uint16_t StatusFlags = BBS_STATUS_ENABLED | BBS_STATUS_MEDIA_PRESENT;
  // Given: StatusFlags on boot 1, 2, ... (the last repeating), as media come and go.
  std::vector<uint16_t> StatusFlagsPerBoot;
  uint32_t Bus = 0, Device = 0, Function = 0;
  uint8_t Class = 0, SubClass = 0;
  uint32_t Ibv1 = 0, Ibv2 = 0;
  std::string Manufacturer;
  std::string Description;
  // The manufacturer pointer names the description string (one string, named twice).
  bool ManufacturerIsDescription = false;
};

// What one LegacyBoot call was given: the BBS index of its load options (0xFFFF: none), the
// priority of every entry, and what it returned (EFI_SUCCESS: the boot ended there).
struct LegacyBootRecord {
  uint16_t Index = 0xFFFF;
  std::vector<uint16_t> Priorities;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Mailbox; // the recovery mailbox's bytes at the call (empty: the detail gave none)
};
// The "LegacyBoot" boot event of a given table carries the record; these write and read its detail.
std::string LegacyBootDetail(const LegacyBootRecord &Record);
std::optional<LegacyBootRecord> ParseLegacyBootDetail(const std::string &Detail);

// The recovery mailbox the legacy boot code reads: its window in the BIOS segment and the two fields
// written into it, an armed flag and an unaligned little-endian LBA.
constexpr uint32_t kLegacyMailboxStart = 0xF8000;
constexpr uint32_t kLegacyMailboxSize = 0x85;
constexpr uint32_t kLegacyMailboxFlagOffset = 0x7A;
constexpr uint32_t kLegacyMailboxLbaOffset = 0x7B;
uint8_t MailboxFlag(const std::vector<uint8_t> &Mailbox);
uint32_t MailboxLba(const std::vector<uint8_t> &Mailbox);

// How EFI_LEGACY_REGION2_PROTOCOL behaves in one boot: installed or not, and what UnLock and Lock
// return (an error changes no granule).
struct LegacyRegionSwitches {
  bool Present = true;
  EFI_STATUS UnlockStatus = EFI_SUCCESS;
  EFI_STATUS LockStatus = EFI_SUCCESS;
};

struct LegacyHddController {
  uint16_t Status = HDD_PRIMARY | HDD_MASTER_IDE;
  uint32_t Bus = 0, Device = 0x17, Function = 0;
  uint16_t CommandBase = 0x1F0, ControlBase = 0x3F6, BusMasterBase = 0;
  uint8_t Irq = 14;
};

struct LegacyBiosConfig {
  bool InstallLegacyBios = true;
  bool InstallLegacyRegion2 = true;
  std::vector<LegacyBbsDevice> Devices = {
      LegacyBbsDevice{},
      LegacyBbsDevice{.DeviceType = BBS_TYPE_USB, .Description = "USB: QV Flash Drive", .Device = 0x14},
      LegacyBbsDevice{.DeviceType = BBS_TYPE_BEV,
                      .Description = "PXE: QV Boot Agent",
                      .BootHandlerSegment = 0xC800,
                      .BootHandlerOffset = 0x0060,
                      .Device = 0x1F,
                      .Function = 6,
                      .Class = 0x02,
                      .SubClass = 0x00},
  };
  std::vector<LegacyHddController> Hdd = {LegacyHddController{}};
  // Given: the table is exactly these entries (up to the highest index; the rest 0xFFFF), LegacyBoot
  // boots the index of its load options, and the legacy-support presence protocol is installed.
  std::vector<LegacyBbsEntry> Entries;
  // With given entries: GetBbsInfo also hands out the Hdd controllers (else HddInfo is null).
  bool GivenHddInfo = false;
  // LegacyBoot's result on each boot, the last one repeating; EFI_SUCCESS ends the boot.
  std::vector<EFI_STATUS> BootResults = {EFI_SUCCESS};
  // PCI functions that carry a legacy option ROM: CheckPciRom succeeds for their handles.
  struct PciFunction {
    uint32_t Bus = 0, Device = 0, Function = 0;
  };
  std::vector<PciFunction> PciRoms;
};

class LegacyBiosService : public BootComponent {
public:
  explicit LegacyBiosService(LegacyBiosConfig Config = {});
  const char *Name() const override { return "legacy-bios"; }
  // Resets the region, writes the BBS description strings into the 0xF0000 segment, locks the
  // BIOS segments 0xE0000-0xFFFFF and installs the configured protocols on one handle.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  LegacyRegion *Region() { return mRegion.get(); }
  // From the next Start on.
  void SetRegionSwitches(const LegacyRegionSwitches &Switches) { mSwitches = Switches; }
  const LegacyRegionSwitches &RegionSwitches() const { return mSwitches; }
  // The mailbox window as it is now, and how many writes reached it since Start.
  std::vector<uint8_t> Mailbox() const;
  uint32_t MailboxWrites() const { return mMailboxWrites; }
  // Writes through lib/arch: refused (a "LegacyRegionFault" event, nothing written) unless every
  // byte lies in a write-enabled granule.
  bool WriteRegion(uint32_t Address, const uint8_t *Bytes, uint32_t Length);
  std::vector<BBS_TABLE> &BbsTable() { return mBbs; }
  std::vector<HDD_INFO> &HddInfo() { return mHdd; }
  // The description of entry Index as written into the region.
  std::string Description(size_t Index) const;

  // EFI_INVALID_PARAMETER: BootOption is not a BBS device path node. EFI_DEVICE_ERROR: no
  // bootable entry of its device type. Otherwise it does not return: it records the "LegacyBoot"
  // event, signals the legacy-boot event group and ends the boot as returned, with Detail
  // "legacy boot of <description>".
  // With a given table: records a LegacyBootRecord and returns this boot's result, or ends the boot
  // on EFI_SUCCESS.
  EFI_STATUS LegacyBoot(const BBS_BBS_DEVICE_PATH &BootOption, UINT32 LoadOptionsSize,
                        const VOID *LoadOptions = nullptr);
  // EFI_SUCCESS (no image handed out) and a "CheckPciRom" event for a function of PciRoms;
  // EFI_UNSUPPORTED for any other handle.
  EFI_STATUS CheckPciRom(EFI_HANDLE PciHandle);
  EFI_STATUS GetLegacyRegion(UINTN Size, UINTN Region, UINTN Alignment, VOID *&Address);
  EFI_STATUS CopyLegacyRegion(UINTN Size, VOID *Destination, const VOID *Source);

  struct BiosInstance {
    EFI_LEGACY_BIOS_PROTOCOL Protocol; // first: the shims turn This back into the instance
    LegacyBiosService *Self;
  };
  struct RegionInstance {
    EFI_LEGACY_REGION2_PROTOCOL Protocol;
    LegacyBiosService *Self;
  };
  std::vector<EFI_LEGACY_REGION_DESCRIPTOR> Descriptors; // GetInfo's buffer

private:
  void BuildTables();
  std::optional<size_t> BootEntry(uint16_t DeviceType) const;
  void SignalLegacyBoot();
  void BuildGivenTable();
  void BuildHddInfo();
  EFI_STATUS BootGivenEntry(UINT32 LoadOptionsSize, const VOID *LoadOptions);

  LegacyBiosConfig mConfig;
  std::unique_ptr<LegacyRegion> mRegion;
  std::vector<BBS_TABLE> mBbs;
  std::vector<HDD_INFO> mHdd;
  BiosInstance mBios{};
  RegionInstance mRegion2{};
  EFI_BOOT_SERVICES *mBootServices = nullptr;
  // GetLegacyRegion's next free address in the 0xE0000 segment and in the low half of 0xF0000.
  uint32_t mNextFree[2] = {};
  uint32_t mBoots = 0;        // Start calls: this boot's number, from 1
  uint8_t mSupportMarker = 0; // the presence protocol's interface
  LegacyRegionSwitches mSwitches;
  uint32_t mMailboxWrites = 0;
};

} // namespace qv::host
