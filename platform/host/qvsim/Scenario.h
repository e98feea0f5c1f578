// A scenario file as qvsim holds it after parsing: the machine, what it boots, the state a new
// machine starts with, what changes before given boots, and what the run must show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleGraphics.h"
#include "core/Boot.h"
#include "devices/FirmwareVolume.h"
#include "devices/MachineDevices.h"
#include "devices/NetworkConfig.h"
#include "firmware/LegacyBiosService.h"
#include "firmware/PcdStore.h"
#include "firmware/SmbiosRecords.h"
#include "machine/Machine.h"
#include "runtime/VariableStore.h"
#include "services/ServicesConfig.h"
#include "uefi/Guid.h"

namespace qv::host::qvsim {

struct ScenarioVariable {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

struct VariableRef {
  std::u16string Name;
  EFI_GUID Guid{};
};

// A run of bytes in the 256-byte CMOS image (extended bank at 128..255).
struct CmosWrite {
  uint16_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

struct SmmAnswer {
  EFI_GUID Guid{};
  std::vector<uint8_t> Answer;
  bool Replace = false;
  uint64_t Status = 0;          // what Communicate returns
  uint64_t Result = 0;          // call and disk map messages: their Status field
  std::optional<uint32_t> Size; // call messages: their PayloadSize
};

// Variables by name, or all whose names start with a prefix, in one namespace.
struct VariableSelector {
  std::u16string Name; // the whole name, or the prefix
  bool Prefix = false;
  EFI_GUID Guid{};
};

struct VariableExpectation {
  std::u16string Name;
  EFI_GUID Guid{};
  std::vector<uint8_t> Data;
  std::optional<uint32_t> Attributes;
};

struct SmmExpectation {
  EFI_GUID Guid{};
  std::vector<uint8_t> PayloadPrefix;
  bool Exact = false; // the payload is PayloadPrefix, not only starts with it
  std::optional<uint32_t> Function;
  std::optional<uint64_t> Status; // as recorded: what the caller reads
  std::optional<size_t> Index;    // the message at this position of the boot's list, from 0
};

// An event of the boot's record, by name, and by its exact detail when one is given.
struct EventMatch {
  EventMatch(std::string Name = "", std::optional<std::string> Detail = std::nullopt)
      : Name(std::move(Name)), Detail(std::move(Detail)) {}
  std::string Name;
  std::optional<std::string> Detail;
};

struct ImageExpectation {
  std::string Name;
  std::optional<bool> Loaded;
  std::optional<uint64_t> Status;
};

// The legacy recovery mailbox: its decoded fields, its bytes, the writes that reached it; fields left
// out are not compared.
struct MailboxExpectation {
  std::optional<uint8_t> Flag;
  std::optional<uint32_t> Lba;
  std::optional<std::vector<uint8_t>> Bytes; // the whole window
  std::optional<uint32_t> Writes;            // a boot's only, not a LegacyBoot call's
};

// One LegacyBoot call; fields left out are not compared.
struct LegacyBootExpectation {
  std::optional<uint16_t> Index;
  std::optional<EFI_STATUS> Status;
  std::optional<std::vector<uint16_t>> Priorities; // from entry 0, as many as given
  std::optional<MailboxExpectation> Mailbox;       // as it was at the call
};

// `[legacy_region]`, or a [[boot]]'s `legacy_region`: how Legacy Region 2 behaves; keys not given
// keep the defaults (or, in a [[boot]], the scenario's).
struct LegacyRegionTable {
  std::optional<bool> Present;
  std::optional<EFI_STATUS> UnlockStatus;
  std::optional<EFI_STATUS> LockStatus;
};

// One entry of `launches`: fields not given are not checked; BootCurrent "" means none was left.
struct LaunchExpectation {
  std::string Option;
  std::optional<std::string> Source;
  std::optional<uint64_t> Status;
  std::optional<std::string> BootCurrent;
  std::optional<std::string> ExitData;
};

// One SetMode call of the console's Graphics Output; the status is compared only when given.
struct SetModeExpectation {
  uint32_t Mode = 0;
  std::optional<uint64_t> Status;
};

// `graphics`: the mode current at the end of the boot, and the boot's SetMode calls in order.
struct GraphicsExpectation {
  std::optional<uint32_t> Mode;
  std::optional<std::vector<SetModeExpectation>> SetModes;
};

struct ExpectedStatusCode {
  uint32_t Type = 0;
  uint32_t Value = 0;
  uint32_t Instance = 0;
};

struct Expectations {
  std::optional<std::string> Reset; // a BootEndKindName
  std::vector<VariableRef> VariablesPresent;
  std::vector<VariableRef> VariablesAbsent;
  std::vector<VariableExpectation> Variables;
  std::vector<EventMatch> EventsPresent;
  std::vector<EventMatch> EventsAbsent;
  std::vector<EventMatch> EventsSequence; // a subsequence of the boot's events, in this order
  std::vector<SmmExpectation> Smm;
  std::optional<size_t> SmmCount;         // messages the boot sent
  std::vector<ImageExpectation> Drivers;  // drivers or applications, by name
  std::vector<EFI_GUID> ProtocolsPresent; // installed on some handle at the end of the boot
  std::vector<EFI_GUID> ProtocolsAbsent;
  std::vector<EFI_GUID> HiiPackagesPresent; // package lists registered at the end of the boot
  std::vector<EFI_GUID> HiiPackagesAbsent;
  std::optional<uint64_t> NvWrites;
  // true: the non-volatile store ends as it began, entry for entry; false: it changed.
  std::optional<bool> VariablesUnchanged;
  // Non-volatile variables that must end exactly as the previous boot left them.
  std::vector<VariableSelector> SameAsPreviousBoot;
  // The boot's dialogs and pool audit records, in order and as many: each a JSON object whose keys
  // must equal the record's (ScenarioDialogs.h).
  std::optional<std::vector<std::string>> Dialogs;
  std::optional<std::vector<std::string>> PoolAudit;
  // Texts (fixture passwords) that must appear nowhere: not in the boot's record of the report, not
  // in the store's names or data (as UTF-8 or UTF-16LE), not in what `qvsim vars` prints of it.
  std::vector<std::string> TextAbsent;
  // Texts the boot wrote to ConOut, each somewhere in what it wrote (an image that ran before the last
  // one leaves no other trace once a later one overwrites what it stored).
  std::vector<std::string> ConsolePresent;
  // CMOS bytes as the boot left them.
  std::vector<CmosWrite> Cmos;
  // Every LegacyBoot call of the boot, in order: the fields given must match.
  std::optional<std::vector<LegacyBootExpectation>> LegacyBoots;
  // The legacy recovery mailbox as the boot left it.
  std::optional<MailboxExpectation> Mailbox;
  // The boot's status codes and launches, the whole lists in order.
  std::optional<std::vector<ExpectedStatusCode>> StatusCodes;
  std::optional<std::vector<LaunchExpectation>> Launches;
  std::optional<std::vector<std::string>> ImagesNotStarted;
  std::optional<GraphicsExpectation> Graphics;

  bool Empty() const {
    return !Reset && VariablesPresent.empty() && VariablesAbsent.empty() && Variables.empty() &&
           EventsPresent.empty() && EventsAbsent.empty() && Smm.empty() && !SmmCount && Drivers.empty() &&
           EventsSequence.empty() && ProtocolsPresent.empty() && ProtocolsAbsent.empty() &&
           HiiPackagesPresent.empty() && HiiPackagesAbsent.empty() && !NvWrites && !VariablesUnchanged &&
           SameAsPreviousBoot.empty() && !Dialogs && !PoolAudit && TextAbsent.empty() && ConsolePresent.empty() &&
           Cmos.empty() && !LegacyBoots && !Mailbox && !StatusCodes && !Launches && !ImagesNotStarted && !Graphics;
  }
};

// The platform services stand-in (platform/services): what it installs and at which stage, and how
// its services answer. A [[boot]] gives only the keys it replaces for that boot; a key given nowhere
// is never installed.
struct FeatureAnswer {
  uint32_t Feature = 0;
  uint32_t Argument1 = 0;
  uint32_t Argument2 = 0;
  bool Answer = false;
};

struct FeatureQueryService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<bool> Answer{false}; // for a key without a row: one per boot, the last stays
  std::vector<FeatureAnswer> Answers;
};

struct QuestionAnswer {
  uint64_t QuestionId = 0;
  uint64_t Status = 0;
};

struct SetupDispatchService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  uint64_t Status = 0; // for a question id without a row
  std::vector<QuestionAnswer> Questions;
};

struct FastBootAnswer {
  QV_FAST_BOOT_MODE Mode = QvFastBootAnswer;
  uint32_t Value = 0; // QvFastBootAnswer
};

struct FastBootQueryService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<FastBootAnswer> Answers{FastBootAnswer{}}; // one per boot, the last stays
  uint64_t FailStatus = 0;                               // QvFastBootFail
};

struct StartTriggerService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  uint32_t Count = 1;
};

// A device of the policy's UEFI list. Paths are device-path bytes, end node included.
struct PolicyNode {
  uint64_t Key = 0;
  std::vector<uint8_t> Path;
  std::u16string Name;                       // registered in HII by the stand-in
  std::optional<std::u16string> DisplayName; // the name when not given
  uint64_t SortKey = 0;
  uint8_t ClassMask = 0;
  bool Enabled = true;
  std::optional<bool> Present; // not given: whether the machine has a handle with the path
  uint16_t Instance = 0;
};

struct BootDevicePolicyService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<PolicyNode> Nodes;
  // Not given: the policy has no reserved list (a null pointer); given, even empty: a list.
  std::optional<std::vector<std::u16string>> ReservedDescriptions;
};

struct FilterRule {
  std::vector<uint8_t> Path;
  QV_FILTER_MATCH Match = QvFilterExact;
  QV_FILTER_ANSWER Answer = QvFilterRefuse;
  uint64_t Status = 0; // QvFilterFail
};

struct BootDeviceFilterService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<FilterRule> Rules;
};

struct DeviceNameEntry {
  std::vector<uint8_t> Path; // of the handle that gets the name
  QV_DEVICE_NAME_FORM Form = QvNameTerminated;
  std::u16string Name;
};

struct DeviceNamesService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<DeviceNameEntry> Names;
};

// The platform mode query: its answer, one value per boot (the last value stays for later boots).
struct ModeQueryService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<bool> Answers{false};
};

// An account of the security settings stand-in. The fixture's password and fingerprint sample stay
// here: the record qvsim builds carries only their salted digests (ServicesRecord.cpp).
struct SecurityAccount {
  std::u16string Name;
  std::u16string Owner;
  std::optional<std::u16string> Password;
  std::optional<std::vector<uint8_t>> Fingerprint; // the enrolled sample's bytes
  uint32_t SignInKind = 1;                         // 2 (an administrator) by default for AdminPW
  uint32_t KeyboardLayout = 0;
  uint32_t Iterations = QV_SECURITY_DEFAULT_ITERATIONS;
};

struct SecuritySettingsService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  std::vector<SecurityAccount> Accounts;
  std::optional<std::u16string> SignedIn; // the account that has signed in before any driver asks
  uint32_t Iterations = QV_SECURITY_DEFAULT_ITERATIONS;
  uint16_t MinChars = 1;
  uint16_t MaxChars = QV_SECURITY_MAX_PASSWORD_CHARS;
  bool RequireDigit = false;
  bool RequireLetter = false;
  bool SelfCheck = false;                    // the stand-in exercises its slots once when installed
  uint64_t Failures[QV_SECURITY_SLOTS] = {}; // by slot; 0: the slot works
};

struct PlatformCryptoService {
  QV_SERVICE_STAGE Stage = QvStageNever;
  uint64_t NullSlots = 0; // QV_CRYPTO_SLOT_* bits
  bool SelfCheck = false; // the stand-in exercises its slots once when installed
};

struct ServicesTable {
  std::optional<FeatureQueryService> FeatureQuery;
  std::optional<SetupDispatchService> SetupDispatch;
  std::optional<BootDevicePolicyService> BootDevicePolicy;
  std::optional<FastBootQueryService> FastBootQuery;
  std::optional<QV_SERVICE_STAGE> SystemInfoString;
  std::optional<StartTriggerService> StartTrigger;
  std::optional<QV_SERVICE_STAGE> FormBuildTrigger;
  std::optional<QV_SERVICE_STAGE> FormRefreshTrigger;
  std::optional<QV_SERVICE_STAGE> LegacySupport;
  std::optional<QV_SERVICE_STAGE> NoVariableList;
  std::optional<QV_SERVICE_STAGE> FullBootMarker;
  std::optional<BootDeviceFilterService> BootDeviceFilter;
  std::optional<DeviceNamesService> DeviceNames;
  std::optional<QV_SERVICE_STAGE> DialogService;
  std::optional<QV_SERVICE_STAGE> UiScreen;
  std::optional<QV_SERVICE_STAGE> ConfirmCode;
  std::optional<ModeQueryService> ModeQuery;
  std::optional<SecuritySettingsService> SecuritySettings;
  std::optional<PlatformCryptoService> PlatformCrypto;
  std::optional<QV_SERVICE_STAGE> VariableArch;    // EFI_VARIABLE_ARCH_PROTOCOL, NULL interface
  std::optional<QV_SERVICE_STAGE> BootPhaseSignal; // BOOT_PHASE_SIGNAL_PROTOCOL, NULL interface
  std::optional<QV_SERVICE_STAGE> EncryptedVolume;
  std::optional<QV_SERVICE_STAGE> PostBootHook;
  std::optional<QV_SERVICE_STAGE> NetworkReady;
};

// A drive of the laptop preset.
enum class DiskSlot { Ssd, Nvme, Usb, Optical };

// The medium one drive holds from a given boot on: a preset slot, or a drive of the scenario's own
// controllers by its entry numbers (kept from 0 here).
struct BootMedium {
  std::optional<DiskSlot> Slot;
  size_t Controller = 0;
  size_t Disk = 0;
  std::string Image; // empty: the drive has no media
};

// The scripted user's answer to one dialog, typed as the dialog opens. Keys go as they are; a code
// answer types the code the dialog shows (or one digit off it) and Enter; None types nothing, and a
// dialog without a timer of its own then hangs the boot after ten virtual minutes.
struct DialogAnswer {
  enum class Form { None, Keys, RightCode, WrongCode } Kind = Form::None;
  std::vector<ScriptedKey> Keys;
};

// What changes before one boot, and what that boot must show.
struct BootChanges {
  uint32_t Index = 0;
  std::vector<ScenarioVariable> Set;
  std::vector<VariableRef> Delete;
  std::vector<CmosWrite> Cmos;
  std::vector<SmmAnswer> Smm;
  std::optional<std::vector<ScriptedKey>> Keys;           // replaces the scenario's keys for this boot
  std::optional<std::vector<DialogAnswer>> DialogAnswers; // replaces the scenario's for this boot
  // The storage controllers and their drives from this boot on, replacing the machine's: drives
  // plugged, pulled or moved between boots. Applied before Media.
  std::optional<std::vector<ControllerDescription>> Controllers;
  std::vector<BootMedium> Media;
  std::optional<ServicesTable> Services;         // keys replacing the scenario's services for this boot only
  std::optional<LegacyRegionTable> LegacyRegion; // keys replacing the scenario's for this boot only
  // This boot only: the PCD tokens in place of the scenario's [[pcd]], whether the PCD protocols are
  // installed at all (in place of machine.pcd), and the variables whose writes the store refuses (in
  // place of the scenario's refuse_writes).
  std::optional<std::vector<PcdToken>> Pcds;
  std::optional<bool> PcdProtocols;
  std::optional<std::vector<VariableStore::WriteRefusal>> RefusedWrites;
  Expectations Expect;
};

// The medium a scenario puts in one drive of the preset.
struct MachineDisk {
  DiskSlot Slot = DiskSlot::Ssd;
  std::string Image; // resolved to a path qvsim can open; empty for a drive with no media
};

struct Scenario {
  std::string File; // as given on the command line; names the scenario in messages
  std::string MachineName;
  std::string MachineDevices = "none"; // a device preset: "none" or "laptop"
  bool LegacyBios = false;             // install the Legacy BIOS and Legacy Region 2 stand-ins
  bool PcdProtocols = true;            // false: a platform without the PCD protocols
  // [legacy_bios]: the legacy BIOS with this table (and the legacy-support protocol), in place of
  // the stand-in's default devices.
  std::optional<LegacyBiosConfig> LegacyBiosTable;
  // [legacy_region]: Legacy Region 2 switches; given (here or in a [[boot]]) on a machine without a
  // Legacy BIOS, the machine has Legacy Region 2 alone.
  std::optional<LegacyRegionTable> LegacyRegion;
  uint32_t SmmRegionDescriptors = 32; // of the PI SMM communication region table; 0: no table
  // [machine] memory_type_bins and memory_use (see Machine): the bins before any boot wrote its own,
  // and each boot's use per type.
  std::optional<std::vector<MemoryTypePages>> MemoryTypeBins;
  std::optional<std::vector<MemoryTypePages>> MemoryTypeUse;
  std::vector<MachineDisk> Disks; // one entry a slot at most; slots not listed keep the preset's blank disk
  // The scenario's own storage controllers, in place of the preset's when given.
  std::optional<std::vector<ControllerDescription>> Controllers;
  std::optional<NetworkCardConfig> Network; // the preset's card when not given
  bool NetworkPresent = true;               // false drops the preset's card
  // Files added to the machine's firmware volume; a file whose PE32 is an application name gets
  // its path when the apps directory is known (FvApplications[I] for Files[I], empty for the rest).
  std::vector<FvFileConfig> FvFiles;
  std::vector<std::string> FvApplications;
  std::vector<ScriptedKey> Keys;                          // typed in every boot without keys of its own
  std::vector<DialogAnswer> DialogAnswers;                // the dialogs' answers in every boot without its own
  std::vector<PcdToken> Pcds;                             // served by the PCD protocols
  std::vector<VariableStore::WriteRefusal> RefusedWrites; // variables the store refuses to write
  std::optional<SmbiosConfig> Smbios;                     // the SMBIOS identity; the notebook defaults when absent
  // [machine] graphics_modes: the console's Graphics Output modes; absent, its one 1280x800 mode.
  std::optional<std::vector<GraphicsMode>> GraphicsModes;
  std::vector<std::string> Drivers;
  std::vector<std::string> Applications;
  std::optional<uint32_t> Boots;
  std::optional<uint64_t> Seed;
  std::vector<ScenarioVariable> Variables; // a new state only
  std::vector<CmosWrite> Cmos;             // a new state only
  std::vector<SmmAnswer> Smm;
  std::optional<ServicesTable> Services;                     // [services]: absent, the stand-in is not loaded at all
  std::optional<std::vector<std::string>> SecureBootTrusted; // [secure_boot]: absent, Secure Boot is off
  std::vector<BootChanges> Boot;                             // sorted by Index
  Expectations Expect;                                       // checked after the last boot
};

} // namespace qv::host::qvsim
