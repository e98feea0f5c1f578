/*
 * Turns the text of a TOML scenario into a Scenario, or into one line of error text with file and
 * line. ParseScenario parses the document and hands the root table to ScenarioFieldsOf, which
 * fills the result section by section. Helpers report a bad value by throwing a ScenarioFailure,
 * which ParseScenario catches, so a half-filled scenario never reaches the caller. Order matters:
 * the [[boot]] entries are checked against the machine, services and boot count, so these are read
 * first. Each table's reader rejects unknown keys only after the known ones have been read.
 */
#include "ScenarioParser.h"

#include <algorithm>
#include <set>

#include "ScenarioGraphics.h"
#include "ScenarioLaunch.h"
#include "ScenarioParts.h"
#include "ValueText.h"

namespace qv::host::qvsim {
namespace {

constexpr uint16_t kCmosBankSize = 128;

// Key is the name of the sub-table in the scenario. Base is added to an offset within the bank: 16
// in "extended" becomes 128 + 16 = 144 in the image.
struct CmosBank {
  const char *Key;
  uint16_t Base; // where the bank sits in the 256-byte image
};

const CmosBank kCmosBanks[] = {{"standard", 0}, {"extended", 128}};

// One bank: keys are offsets within the bank, values a byte or a hex run starting there.
void CmosBankFields(ScenarioFields &Fields, const CmosBank &Bank, std::vector<CmosWrite> &Writes) {
  const toml::table *Table = Fields.OptTable(Bank.Key);
  if (Table == nullptr) return;
  ScenarioFields BankFields(*Table, Fields.KeyPath(Bank.Key));
  // The keys are offsets and not fixed names, so the table itself is walked. Each key is also
  // taken through BankFields, which is used to report failures.
  for (auto &&[Key, Node] : *Table) {
    std::string KeyText(Key.str());
    BankFields.Take(KeyText);
    auto Offset = ParseNumber(KeyText);
    if (!Offset || *Offset >= kCmosBankSize) BankFields.Fail(KeyText, "an offset in the bank, 0 to 0x7F");
    std::vector<uint8_t> Bytes;
    // The test for an integer keeps quoted values out of this branch: a string is always read as
    // hex, even if it would also pass as a number.
    if (auto Byte = NodeNumber(Node, UINT8_MAX); Byte && Node.is_integer()) {
      Bytes.push_back(static_cast<uint8_t>(*Byte));
    } else if (auto Text = Node.value_exact<std::string>(); Text && ParseHex(*Text)) {
      Bytes = *ParseHex(*Text);
    } else {
      BankFields.Fail(KeyText, "expected a byte (0 to 255) or a hex string");
    }
    // The end of the run is checked as well as its start, so a run cannot spill from one bank into
    // the next. At offset 126 two bytes fit, 126 + 2 = 128, and three do not.
    if (*Offset + Bytes.size() > kCmosBankSize) BankFields.Fail(KeyText, "the bytes run past the end of the bank");
    Writes.push_back({static_cast<uint16_t>(Bank.Base + *Offset), Bytes});
  }
}

// Only the GUID is required. Status, result and size are written only when given, so otherwise the
// defaults of SmmAnswer stand.
SmmAnswer SmmAnswerFields(ScenarioFields &Fields) {
  SmmAnswer Answer;
  Answer.Guid = GuidField(Fields, "guid");
  if (auto Text = Fields.OptString("answer")) {
    auto Bytes = ParseHex(*Text);
    if (!Bytes) Fields.Fail("answer", "not hex bytes (two hex digits a byte, spaces allowed)");
    Answer.Answer = *Bytes;
  }
  Answer.Replace = Fields.OptBool("replace").value_or(false);
  if (Fields.Has("status")) Answer.Status = StatusField(Fields, "status");
  if (Fields.Has("result")) Answer.Result = StatusField(Fields, "result");
  if (auto Size = Fields.OptNumber("size", UINT32_MAX)) Answer.Size = static_cast<uint32_t>(*Size);
  return Answer;
}

// A GUID may have one answer per list. The scenario and each boot are read by separate calls, so a
// boot can give an answer for a GUID the scenario already has.
std::vector<SmmAnswer> SmmList(ScenarioFields &Fields) {
  auto Answers = Entries<SmmAnswer>(Fields, "smm", SmmAnswerFields);
  for (size_t I = 0; I < Answers.size(); ++I) {
    for (size_t K = 0; K < I; ++K) {
      if (Answers[K].Guid == Answers[I].Guid) {
        ScenarioFields Entry(*Fields.TableArray("smm")[I], EntryPath(Fields.KeyPath("smm"), I));
        Entry.Fail("guid", "a second answer for " + GuidText(Answers[I].Guid));
      }
    }
  }
  return Answers;
}

// `refuse_writes = [{ name, guid, status }]`: the store refuses every SetVariable of these.
VariableStore::WriteRefusal RefusedWriteFields(ScenarioFields &Fields) {
  VariableRef Ref = VariableRefFields(Fields);
  VariableStore::WriteRefusal Refusal{Ref.Name, Ref.Guid};
  if (Fields.Has("status")) Refusal.Status = StatusField(Fields, "status");
  // Tested after the optional override, so it covers whatever status ends up in the refusal. A
  // success code would report a refused write as done.
  if (!EFI_ERROR(Refusal.Status)) Fields.Fail("status", "a refused write returns an error status");
  return Refusal;
}

Expectations ExpectField(ScenarioFields &Fields) {
  const toml::table *Table = Fields.OptTable("expect");
  if (Table == nullptr) return {};
  return ExpectationsTable(*Table, Fields.KeyPath("expect"));
}

// Reads one [[boot]] entry. Machine is the scenario as filled so far, and its Services,
// Controllers, MachineDevices and File must already be set, because the entry is checked against
// them. Optional members left empty mean that the boot does not give that setting.
BootChanges BootFields(ScenarioFields &Fields, const Scenario &Machine) {
  BootChanges Boot;
  auto Index = Fields.OptNumber("index", UINT32_MAX);
  if (!Index) Fields.Fail("index", "missing (required): the boot these changes apply before, from 1");
  if (*Index == 0) Fields.Fail("index", "boots count from 1");
  Boot.Index = static_cast<uint32_t>(*Index);
  Boot.Set = Entries<ScenarioVariable>(Fields, "set", VariableFields);
  Boot.Delete = Entries<VariableRef>(Fields, "delete", VariableRefFields);
  Boot.Cmos = CmosTable(Fields, "cmos");
  Boot.Smm = SmmList(Fields);
  Boot.Keys = KeysField(Fields);
  Boot.DialogAnswers = DialogAnswersField(Fields);
  if (Boot.DialogAnswers && !Machine.Services)
    Fields.Fail("dialog_answers", "needs a [services] table with the dialog services to answer");
  Boot.Controllers = BootControllerList(Fields, Machine);
  if (Boot.Controllers) {
    // The boot's own drives are the ones its `disks` name.
    Scenario Replaced = Machine;
    // The copy lets "C:D" be checked against this boot's controllers while Machine stays unchanged
    // for the boots after it. On a laptop it also makes BootMediumFields ask for "disk" and refuse
    // "slot".
    Replaced.Controllers = Boot.Controllers;
    Boot.Media = BootMediaList(Fields, Replaced);
  } else {
    Boot.Media = BootMediaList(Fields, Machine);
  }
  Boot.Services = ServicesField(Fields, "services");
  if (Boot.Services && !Machine.Services)
    Fields.Fail("services", "needs a [services] table: without one the stand-in is not loaded");
  Boot.LegacyRegion = LegacyRegionField(Fields, "legacy_region");
  // Assigned only when the key is there, so a boot that gives an empty list can be told from one
  // that gives none.
  if (Fields.Has("pcd")) Boot.Pcds = PcdList(Fields);
  Boot.PcdProtocols = Fields.OptBool("pcd_protocols");
  if (Fields.Has("refuse_writes"))
    Boot.RefusedWrites = Entries<VariableStore::WriteRefusal>(Fields, "refuse_writes", RefusedWriteFields);
  Boot.Expect = ExpectField(Fields);
  return Boot;
}

// Reads the entries in file order and returns them by boot number. An index may appear once, and
// must not exceed "boots" if that was given; without it there is no upper check here.
std::vector<BootChanges> BootList(ScenarioFields &Fields, const Scenario &Machine) {
  std::optional<uint32_t> Boots = Machine.Boots;
  auto Tables = Fields.TableArray("boot");
  std::vector<BootChanges> List;
  std::set<uint32_t> Seen;
  for (size_t I = 0; I < Tables.size(); ++I) {
    ScenarioFields Entry(*Tables[I], EntryPath("boot", I));
    BootChanges Boot = BootFields(Entry, Machine);
    Entry.RejectUnknown();
    if (!Seen.insert(Boot.Index).second)
      Entry.Fail("index", "a second [[boot]] for boot " + std::to_string(Boot.Index));
    if (Boots && Boot.Index > *Boots) {
      Entry.Fail("index", "boot " + std::to_string(Boot.Index) + " is past boots = " + std::to_string(*Boots));
    }
    List.push_back(std::move(Boot));
  }
  // Entries may stand in any order in the file, so 3, 1 comes out as 1, 3. Indexes are unique by
  // now, so the result does not depend on how the sort treats equals.
  std::sort(List.begin(), List.end(), [](const BootChanges &A, const BootChanges &B) { return A.Index < B.Index; });
  return List;
}

MemoryTypePages MemoryTypePagesFields(ScenarioFields &Fields) {
  auto Type = Fields.OptNumber("type", EfiMaxMemoryType - 1);
  if (!Type) Fields.Fail("type", "missing (required): a memory type from 0 to " + std::to_string(EfiMaxMemoryType - 1));
  auto Pages = Fields.OptNumber("pages", UINT32_MAX);
  if (!Pages) Fields.Fail("pages", "missing (required): a page count");
  return {static_cast<uint32_t>(*Type), static_cast<uint32_t>(*Pages)};
}

// One entry per memory type, at most one per type.
std::optional<std::vector<MemoryTypePages>> MemoryTypeList(ScenarioFields &Machine, std::string_view Key) {
  // An absent key gives nullopt, which stays distinct from a list that was given empty.
  if (!Machine.Has(Key)) return std::nullopt;
  std::vector<MemoryTypePages> List = Entries<MemoryTypePages>(Machine, Key, MemoryTypePagesFields);
  for (size_t At = 0; At < List.size(); ++At) {
    for (size_t Earlier = 0; Earlier < At; ++Earlier) {
      if (List[Earlier].Type == List[At].Type)
        Machine.Fail(Key, "type " + std::to_string(List[At].Type) + " is given twice");
    }
  }
  return List;
}

// Without a [machine] table the defaults of Scenario stand. With one, "name" is required, and
// MachineDevices has to be set before MachineDeviceFields, which compares it with "laptop".
void MachineFields(ScenarioFields &Fields, Scenario &Out) {
  const toml::table *Table = Fields.OptTable("machine");
  if (Table == nullptr) return;
  ScenarioFields Machine(*Table, "machine");
  Out.MachineName = Machine.String("name");
  if (auto Devices = Machine.OptString("devices")) {
    if (*Devices != "none" && *Devices != "laptop")
      Machine.Fail("devices", "'" + *Devices + "' is not a device preset (none, laptop)");
    Out.MachineDevices = *Devices;
  }
  Out.LegacyBios = Machine.OptBool("legacy_bios").value_or(false);
  Out.PcdProtocols = Machine.OptBool("pcd").value_or(true);
  Out.SmmRegionDescriptors = static_cast<uint32_t>(Machine.OptNumber("smm_region_descriptors", 256).value_or(32));
  Out.MemoryTypeBins = MemoryTypeList(Machine, "memory_type_bins");
  Out.MemoryTypeUse = MemoryTypeList(Machine, "memory_use");
  Out.GraphicsModes = GraphicsModesField(Machine);
  MachineDeviceFields(Machine, Out);
  SmbiosFields(Machine, Out);
  Machine.RejectUnknown();
}

// Reads the root table from top to bottom. The boot list comes near the end because it is given
// Out itself and checks its entries against what is already there; a section that BootFields looks
// at must be read before it.
Scenario ScenarioFieldsOf(const toml::table &Root, const std::string &File) {
  ScenarioFields Fields(Root, "");
  Scenario Out;
  Out.File = File;
  Out.Drivers = Fields.OptStringList("drivers").value_or(std::vector<std::string>{});
  Out.Applications = Fields.OptStringList("applications").value_or(std::vector<std::string>{});
  if (auto Boots = Fields.OptNumber("boots", 10000)) {
    if (*Boots == 0) Fields.Fail("boots", "a run has at least one boot");
    Out.Boots = static_cast<uint32_t>(*Boots);
  }
  Out.Seed = Fields.OptNumber("seed", UINT64_MAX);
  MachineFields(Fields, Out);
  Out.LegacyBiosTable = LegacyBiosField(Fields);
  Out.LegacyRegion = LegacyRegionField(Fields, "legacy_region");
  Out.Variables = Entries<ScenarioVariable>(Fields, "variables", VariableFields);
  Out.Cmos = CmosTable(Fields, "cmos");
  Out.Keys = KeysField(Fields).value_or(std::vector<ScriptedKey>{});
  Out.DialogAnswers = DialogAnswersField(Fields).value_or(std::vector<DialogAnswer>{});
  Out.Pcds = PcdList(Fields);
  Out.RefusedWrites = Entries<VariableStore::WriteRefusal>(Fields, "refuse_writes", RefusedWriteFields);
  Out.Smm = SmmList(Fields);
  Out.Services = ServicesField(Fields, "services");
  // Possible only once both sections have been read. Answers without a [services] table would have
  // no dialog to go to.
  if (!Out.DialogAnswers.empty() && !Out.Services)
    Fields.Fail("dialog_answers", "needs a [services] table with the dialog services to answer");
  Out.SecureBootTrusted = SecureBootField(Fields);
  Out.Boot = BootList(Fields, Out);
  Out.Expect = ExpectField(Fields);
  Fields.RejectUnknown();
  return Out;
}

} // namespace

// Used for the scenario and for each boot. The writes come out with the standard bank first,
// whatever the order in the file, and an absent table gives an empty list.
std::vector<CmosWrite> CmosTable(ScenarioFields &Fields, std::string_view Key) {
  const toml::table *Table = Fields.OptTable(Key);
  if (Table == nullptr) return {};
  ScenarioFields CmosFields(*Table, Fields.KeyPath(Key));
  std::vector<CmosWrite> Writes;
  for (const auto &Bank : kCmosBanks)
    CmosBankFields(CmosFields, Bank, Writes);
  CmosFields.RejectUnknown();
  return Writes;
}

std::optional<Scenario> ParseScenario(std::string_view Text, const std::string &File, std::string &Error) {
  try {
    // File only names the source for toml's messages; the text has already been read by the
    // caller.
    toml::table Root = toml::parse(Text, File);
    return ScenarioFieldsOf(Root, File);
  } catch (const toml::parse_error &Problem) {
    Error = File + ":" + std::to_string(Problem.source().begin.line) + ": " + std::string(Problem.description());
  } catch (const ScenarioFailure &Problem) {
    // Gives a message such as "a.toml:12: index: boots count from 1". Error is written only on
    // failure, so the caller has to go by the returned optional.
    Error = File + ":" + std::to_string(Problem.Line) + ": " + Problem.Key + ": " + Problem.Message;
  }
  return std::nullopt;
}

} // namespace qv::host::qvsim
