// The `expect` tables: what a boot, or the run as a whole, must show.
#include "ScenarioParts.h"
#include "ValueText.h"
#include "core/BootControl.h"

namespace qv::host::qvsim {
namespace {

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

std::string ResetField(ScenarioFields &Fields) {
  std::string Text = Fields.String("reset");
  for (BootEndKind Kind : kEndKinds) {
    if (Text == BootEndKindName(Kind)) return Text;
  }
  Fields.Fail("reset", "'" + Text + "' is not one of " + EndKindNames());
}

VariableExpectation VariableExpectationFields(ScenarioFields &Fields) {
  VariableRef Ref = VariableRefFields(Fields);
  VariableExpectation Expectation{Ref.Name, Ref.Guid, {}, std::nullopt};
  if (Fields.Has("attributes")) Expectation.Attributes = AttributesField(Fields, "attributes");
  Expectation.Data = VariableDataFields(Fields);
  return Expectation;
}

SmmExpectation SmmExpectationFields(ScenarioFields &Fields) {
  SmmExpectation Expectation;
  Expectation.Guid = GuidField(Fields, "guid");
  if (auto Payload = Fields.OptString("payload")) {
    auto Bytes = ParseHex(*Payload);
    if (!Bytes) Fields.Fail("payload", "not hex bytes (two hex digits a byte, spaces allowed)");
    Expectation.PayloadPrefix = *Bytes;
  }
  return Expectation;
}

ImageExpectation ImageExpectationFields(ScenarioFields &Fields) {
  ImageExpectation Expectation;
  Expectation.Name = Fields.String("name");
  Expectation.Loaded = Fields.OptBool("loaded");
  if (Fields.Has("status")) Expectation.Status = StatusField(Fields, "status");
  return Expectation;
}

} // namespace

Expectations ExpectationsTable(const toml::table &Table, const std::string &Path) {
  ScenarioFields Fields(Table, Path);
  Expectations Expect;
  if (Fields.Has("reset")) Expect.Reset = ResetField(Fields);
  Expect.VariablesPresent = Entries<VariableRef>(Fields, "variables_present", VariableRefFields);
  Expect.VariablesAbsent = Entries<VariableRef>(Fields, "variables_absent", VariableRefFields);
  Expect.Variables = Entries<VariableExpectation>(Fields, "variables", VariableExpectationFields);
  Expect.EventsPresent = Fields.OptStringList("events_present").value_or(std::vector<std::string>{});
  Expect.EventsAbsent = Fields.OptStringList("events_absent").value_or(std::vector<std::string>{});
  Expect.Smm = Entries<SmmExpectation>(Fields, "smm", SmmExpectationFields);
  Expect.Drivers = Entries<ImageExpectation>(Fields, "drivers", ImageExpectationFields);
  Fields.RejectUnknown();
  return Expect;
}

} // namespace qv::host::qvsim
