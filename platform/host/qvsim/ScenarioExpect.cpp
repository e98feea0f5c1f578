// The `expect` tables: what a boot, or the run as a whole, must show.
#include "ProtocolNames.h"
#include "ScenarioDialogs.h"
#include "ScenarioGraphics.h"
#include "ScenarioLaunch.h"
#include "ScenarioParts.h"
#include "ValueText.h"
#include "core/BootControl.h"
#include "runtime/HostText.h"

namespace qv::host::qvsim {
namespace {

// The values `reset` accepts, and also the ones its error message lists. A kind left out of this
// table cannot be expected by a scenario.
const BootEndKind kEndKinds[] = {
    BootEndKind::Returned,
    BootEndKind::ResetCold,
    BootEndKind::ResetWarm,
    BootEndKind::ResetShutdown,
    BootEndKind::ResetPlatformSpecific,
    BootEndKind::Watchdog,
    BootEndKind::Hung,
};

std::string EndKindNames() {
  std::string Names;
  for (BootEndKind Kind : kEndKinds)
    Names += (Names.empty() ? "" : ", ") + std::string(BootEndKindName(Kind));
  return Names;
}

// Compares against BootEndKindName for each kind and keeps the text, not the enum value. The match
// is exact, including case.
std::string ResetField(ScenarioFields &Fields) {
  std::string Text = Fields.String("reset");
  for (BootEndKind Kind : kEndKinds) {
    if (Text == BootEndKindName(Kind)) return Text;
  }
  Fields.Fail("reset", "'" + Text + "' is not one of " + EndKindNames());
}

// The data is required and takes the same forms as a variable being set. Attributes stay nullopt
// when not given, which keeps "not stated" distinct from an expected value of 0.
VariableExpectation VariableExpectationFields(ScenarioFields &Fields) {
  VariableRef Ref = VariableRefFields(Fields);
  VariableExpectation Expectation{Ref.Name, Ref.Guid, {}, std::nullopt};
  if (Fields.Has("attributes")) Expectation.Attributes = AttributesField(Fields, "attributes");
  Expectation.Data = VariableDataFields(Fields);
  return Expectation;
}

// Only the GUID is required; function, status and index are set only when the scenario gives them.
// The payload bytes are stored as a prefix, and exact defaults to false.
SmmExpectation SmmExpectationFields(ScenarioFields &Fields) {
  SmmExpectation Expectation;
  Expectation.Guid = GuidField(Fields, "guid");
  if (auto Payload = Fields.OptString("payload")) {
    auto Bytes = ParseHex(*Payload);
    if (!Bytes) Fields.Fail("payload", "not hex bytes (two hex digits a byte, spaces allowed)");
    Expectation.PayloadPrefix = *Bytes;
  }
  Expectation.Exact = Fields.OptBool("exact").value_or(false);
  if (auto Function = Fields.OptNumber("function", UINT32_MAX)) Expectation.Function = static_cast<uint32_t>(*Function);
  // StatusField fails on an absent key, so the Has test is what makes the status optional.
  if (Fields.Has("status")) Expectation.Status = StatusField(Fields, "status");
  Expectation.Index = Fields.OptNumber("index", SIZE_MAX);
  return Expectation;
}

// `{ name, guid }` or `{ name_prefix, guid }`.
VariableSelector VariableSelectorFields(ScenarioFields &Fields) {
  VariableSelector Select;
  // Equal answers mean both keys or neither, and both cases are refused. From here on exactly one
  // exists, so Prefix alone decides which key to read.
  if (Fields.Has("name") == Fields.Has("name_prefix")) Fields.Fail("name", "give either name or name_prefix");
  Select.Prefix = Fields.Has("name_prefix");
  Select.Name = Utf16FromUtf8(Fields.String(Select.Prefix ? "name_prefix" : "name"));
  Select.Guid = GuidField(Fields, "guid");
  return Select;
}

// Loaded keeps three states: true, false and not stated. The name must be present and not empty.
ImageExpectation ImageExpectationFields(ScenarioFields &Fields) {
  ImageExpectation Expectation;
  Expectation.Name = Fields.String("name");
  Expectation.Loaded = Fields.OptBool("loaded");
  if (Fields.Has("status")) Expectation.Status = StatusField(Fields, "status");
  return Expectation;
}

// `events_present = ["EndOfDxe", { name = "Installed", detail = "StartTrigger" }]`
std::vector<EventMatch> EventList(ScenarioFields &Fields, std::string_view Key) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return {};
  const toml::array *Array = Node->as_array();
  const char *Shape = "expected a list of event names or { name, detail } tables";
  if (Array == nullptr) Fields.Fail(Key, Shape);
  std::vector<EventMatch> Events;
  for (size_t I = 0; I < Array->size(); ++I) {
    const toml::node &Element = (*Array)[I];
    // An empty string does not match here and is not a table either, so it ends in the shape error
    // below.
    if (auto Name = Element.value_exact<std::string>(); Name && !Name->empty()) {
      Events.emplace_back(*Name);
      continue;
    }
    if (!Element.is_table()) Fields.Fail(Key, Shape);
    // The entry's position goes into its path, so a bad key in the second element of
    // events_present is reported under "events_present[2]".
    ScenarioFields Entry(*Element.as_table(), EntryPath(Fields.KeyPath(Key), I));
    EventMatch Match(Entry.String("name"));
    Match.Detail = Entry.OptString("detail");
    Entry.RejectUnknown();
    Events.push_back(std::move(Match));
  }
  return Events;
}

// GUIDs, or for protocols also the names the report gives them ("FeatureQuery").
std::vector<EFI_GUID> GuidList(ScenarioFields &Fields, std::string_view Key, bool ProtocolNames) {
  std::vector<EFI_GUID> Guids;
  for (const std::string &Text : Fields.OptStringList(Key).value_or(std::vector<std::string>{})) {
    std::optional<EFI_GUID> Guid = ParseGuid(Text);
    if (!Guid && ProtocolNames) Guid = ProtocolGuidByName(Text);
    if (Guid) {
      Guids.push_back(*Guid);
      continue;
    }
    Fields.Fail(Key, "'" + Text + "' is not a GUID" + (ProtocolNames ? " or a protocol name the report knows" : ""));
  }
  return Guids;
}

} // namespace

// Reads each key through one ScenarioFields, which records what was taken and prefixes errors with
// Path. The first bad value throws, so a returned Expectations has passed all the checks here.
// Absent optional keys leave their member unset or empty.
Expectations ExpectationsTable(const toml::table &Table, const std::string &Path) {
  ScenarioFields Fields(Table, Path);
  Expectations Expect;
  if (Fields.Has("reset")) Expect.Reset = ResetField(Fields);
  Expect.VariablesPresent = Entries<VariableRef>(Fields, "variables_present", VariableRefFields);
  Expect.VariablesAbsent = Entries<VariableRef>(Fields, "variables_absent", VariableRefFields);
  Expect.Variables = Entries<VariableExpectation>(Fields, "variables", VariableExpectationFields);
  Expect.EventsPresent = EventList(Fields, "events_present");
  Expect.EventsAbsent = EventList(Fields, "events_absent");
  Expect.EventsSequence = EventList(Fields, "events_sequence");
  Expect.Smm = Entries<SmmExpectation>(Fields, "smm", SmmExpectationFields);
  // The count is separate from the smm entries and keeps 0 distinct from absent.
  Expect.SmmCount = Fields.OptNumber("smm_count", SIZE_MAX);
  Expect.Drivers = Entries<ImageExpectation>(Fields, "drivers", ImageExpectationFields);
  Expect.ProtocolsPresent = GuidList(Fields, "protocols_present", true);
  Expect.ProtocolsAbsent = GuidList(Fields, "protocols_absent", true);
  Expect.HiiPackagesPresent = GuidList(Fields, "hii_packages_present", false);
  Expect.HiiPackagesAbsent = GuidList(Fields, "hii_packages_absent", false);
  Expect.NvWrites = Fields.OptNumber("nv_writes", UINT64_MAX);
  Expect.VariablesUnchanged = Fields.OptBool("variables_unchanged");
  Expect.Cmos = CmosTable(Fields, "cmos");
  Expect.SameAsPreviousBoot =
      Entries<VariableSelector>(Fields, "variables_same_as_previous_boot", VariableSelectorFields);
  // These two remain optional lists because an empty one has a meaning: `dialogs = []` expects
  // that no dialog was shown, while leaving the key out expects nothing.
  Expect.Dialogs = RecordListField(Fields, "dialogs");
  Expect.PoolAudit = RecordListField(Fields, "pool_audit");
  Expect.TextAbsent = Fields.OptStringList("text_absent").value_or(std::vector<std::string>{});
  for (const std::string &Text : Expect.TextAbsent) {
    if (Text.empty()) Fields.Fail("text_absent", "an empty text is everywhere");
  }
  Expect.ConsolePresent = Fields.OptStringList("console_present").value_or(std::vector<std::string>{});
  // The helpers from here on get Fields itself and not a single key, so they choose the keys they
  // read.
  Expect.LegacyBoots = LegacyBootsExpectation(Fields);
  Expect.Mailbox = MailboxExpectationField(Fields);
  Expect.StatusCodes = StatusCodesExpectation(Fields);
  Expect.Launches = LaunchesExpectation(Fields);
  if (Fields.Has("images_not_started")) Expect.ImagesNotStarted = Fields.OptStringList("images_not_started");
  Expect.Graphics = GraphicsExpectationField(Fields);
  // Has to stay after the last read: any key not yet taken at this point is reported as unknown. A
  // new expectation must be read above this line, or scenarios that use it are refused.
  Fields.RejectUnknown();
  return Expect;
}

} // namespace qv::host::qvsim
