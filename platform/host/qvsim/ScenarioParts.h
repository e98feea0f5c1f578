// The pieces several scenario tables share: variable references and data, GUIDs, expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Scenario.h"
#include "ScenarioFields.h"

namespace qv::host::qvsim {

std::string EntryPath(const std::string &Path, size_t Index); // "variables[2]" for the second entry

EFI_GUID GuidField(ScenarioFields &Fields, std::string_view Key);
VariableRef VariableRefFields(ScenarioFields &Fields); // name, guid
// A number or names joined by '|' ("NV|BS|RT").
uint32_t AttributesField(ScenarioFields &Fields, std::string_view Key);
// An EFI_STATUS name ("EFI_NOT_FOUND") or a number.
uint64_t StatusField(ScenarioFields &Fields, std::string_view Key);
// Exactly one of the data forms (hex, utf16, u8 ... load_option).
std::vector<uint8_t> VariableDataFields(ScenarioFields &Fields);
// name, guid, attributes (default NV|BS|RT; must be non-volatile) and the data.
ScenarioVariable VariableFields(ScenarioFields &Fields);
// The `standard` and `extended` bank tables under Key, as byte runs of the 256-byte image.
std::vector<CmosWrite> CmosTable(ScenarioFields &Fields, std::string_view Key);

// Each table of the array under Key through ParseEntry, with its unknown keys rejected.
template <class T, class F> std::vector<T> Entries(ScenarioFields &Fields, std::string_view Key, F &&ParseEntry) {
  std::vector<T> Values;
  auto Tables = Fields.TableArray(Key);
  for (size_t I = 0; I < Tables.size(); ++I) {
    ScenarioFields Entry(*Tables[I], EntryPath(Fields.KeyPath(Key), I));
    Values.push_back(ParseEntry(Entry));
    Entry.RejectUnknown();
  }
  return Values;
}

Expectations ExpectationsTable(const toml::table &Table, const std::string &Path);

// `keys = [{ key = "F2", delay_ms = 500, shift = ["ctrl"] }, ...]`; nullopt when the key is absent.
std::optional<std::vector<ScriptedKey>> KeysField(ScenarioFields &Fields);

// A key name of `keys` ("F1", "Esc", "Enter", ...) or one printable character; nullopt otherwise.
std::optional<ScriptedKey> KeyByName(std::string_view Name);

// `dialog_answers = ["Enter", { text = "..." }, { code = "right" }, "none", ...]`; nullopt when absent.
std::optional<std::vector<DialogAnswer>> DialogAnswersField(ScenarioFields &Fields);

// `[[pcd]]`: token, guid (token space), type (u8 … u64, bool, ptr), value or hex, name, max_size.
std::vector<PcdToken> PcdList(ScenarioFields &Fields);

// `[services]`, or a [[boot]]'s `services`, under Key; nullopt when the key is absent.
std::optional<ServicesTable> ServicesField(ScenarioFields &Fields, std::string_view Key);

// The keys of `security_settings` and `platform_crypto` after `stage` (ScenarioSecurity.cpp).
void SecuritySettingsRest(ScenarioFields &Fields, SecuritySettingsService &Value);
void PlatformCryptoRest(ScenarioFields &Fields, PlatformCryptoService &Value);

// `[machine.smbios]` (inside MachineFields): the identity texts of the SMBIOS base records.
void SmbiosFields(ScenarioFields &Machine, Scenario &Out);

// The machine's drives and devices under [machine] (ScenarioMachine.cpp): disks, controllers,
// network, fv_files. Reads Out.MachineDevices, so it runs after `devices`.
void MachineDeviceFields(ScenarioFields &Machine, Scenario &Out);
// `disks` of a [[boot]]: media put in the machine's drives before that boot.
std::vector<BootMedium> BootMediaList(ScenarioFields &Fields, const Scenario &Machine);
// `controllers` of a [[boot]]: the machine's storage controllers and drives from that boot on.
std::optional<std::vector<ControllerDescription>> BootControllerList(ScenarioFields &Fields, const Scenario &Machine);

// `[legacy_bios]`: entries (index, type, priority, status_flags, bus, device, function, class,
// subclass, ibv1, ibv2, manufacturer, description, manufacturer_is_description) and boot_results.
std::optional<LegacyBiosConfig> LegacyBiosField(ScenarioFields &Fields);
// The expect key `legacy_boots = [{ index, status, priorities, mailbox }, ...]`; nullopt when absent.
std::optional<std::vector<LegacyBootExpectation>> LegacyBootsExpectation(ScenarioFields &Fields);
// `[legacy_region]`, or a [[boot]]'s `legacy_region`, under Key: present, unlock_status, lock_status.
std::optional<LegacyRegionTable> LegacyRegionField(ScenarioFields &Fields, std::string_view Key);
// The expect key `mailbox = { flag, lba, hex, writes }`; nullopt when absent.
std::optional<MailboxExpectation> MailboxExpectationField(ScenarioFields &Fields);

} // namespace qv::host::qvsim
