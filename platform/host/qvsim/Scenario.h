// A scenario file as qvsim holds it after parsing: the machine, what it boots, the state a new
// machine starts with, what changes before given boots, and what the run must show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "firmware/PcdStore.h"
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
  uint64_t Status = 0;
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
};

struct ImageExpectation {
  std::string Name;
  std::optional<bool> Loaded;
  std::optional<uint64_t> Status;
};

struct Expectations {
  std::optional<std::string> Reset; // a BootEndKindName
  std::vector<VariableRef> VariablesPresent;
  std::vector<VariableRef> VariablesAbsent;
  std::vector<VariableExpectation> Variables;
  std::vector<std::string> EventsPresent;
  std::vector<std::string> EventsAbsent;
  std::vector<SmmExpectation> Smm;
  std::vector<ImageExpectation> Drivers; // drivers or applications, by name

  bool Empty() const {
    return !Reset && VariablesPresent.empty() && VariablesAbsent.empty() && Variables.empty() &&
           EventsPresent.empty() && EventsAbsent.empty() && Smm.empty() && Drivers.empty();
  }
};

// What changes before one boot, and what that boot must show.
struct BootChanges {
  uint32_t Index = 0;
  std::vector<ScenarioVariable> Set;
  std::vector<VariableRef> Delete;
  std::vector<CmosWrite> Cmos;
  std::vector<SmmAnswer> Smm;
  std::optional<std::vector<ScriptedKey>> Keys; // replaces the scenario's keys for this boot
  Expectations Expect;
};

// A drive of the laptop preset.
enum class DiskSlot { Ssd, Nvme, Usb, Optical };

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
  std::vector<MachineDisk> Disks;      // one entry a slot at most; slots not listed keep the preset's blank disk
  std::vector<ScriptedKey> Keys;       // typed in every boot without keys of its own
  std::vector<PcdToken> Pcds;          // served by the PCD protocols
  std::vector<std::string> Drivers;
  std::vector<std::string> Applications;
  std::optional<uint32_t> Boots;
  std::optional<uint64_t> Seed;
  std::vector<ScenarioVariable> Variables; // a new state only
  std::vector<CmosWrite> Cmos;             // a new state only
  std::vector<SmmAnswer> Smm;
  std::vector<BootChanges> Boot; // sorted by Index
  Expectations Expect;           // checked after the last boot
};

} // namespace qv::host::qvsim
