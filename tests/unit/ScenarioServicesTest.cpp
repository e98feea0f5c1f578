// `[services]` in scenario files: every key in its short and its full form, a boot's replacements,
// the record they make, and where a malformed table is reported.
#include <gtest/gtest.h>

#include <deque>

#include "ServicesScenarioFixture.h"

namespace qv::host::qvsim {
namespace {

// Builds the record for one boot and reads the settings back out of it, so the tests check what
// the record carries and not the parsed table. Boots count from 1. The index only matters for keys
// whose answer is a list with more than one entry.
QV_SERVICES_SETTINGS Settings(const ServicesTable &Services, uint32_t BootIndex = 1) {
  return KeptSettings(ServicesRecord(Services, BootIndex));
}

// A key written as a bare string gives only its stage, and the inline table adds the details. Boot
// 2 overrides with one key in each form: fast_boot_query, which the scenario also sets, and
// full_boot_marker, which it leaves out.
constexpr const char *kServices = R"(
[services]
feature_query = { stage = "entry", answer = true, answers = [{ feature = 2, arguments = [0, 0], answer = false }, { feature = 5, answer = true }] }
setup_dispatch = { stage = "end_of_dxe", status = "EFI_NOT_READY", questions = [{ id = 0x3106, status = "EFI_ACCESS_DENIED" }] }
boot_device_policy = "entry"
fast_boot_query = { stage = "entry", answer = "preset" }
system_info_string = { stage = "ready_to_boot" }
start_trigger = { stage = "end_of_dxe", count = 2 }
form_build_trigger = "never"
legacy_support = "entry"

[[boot]]
index = 2
services = { fast_boot_query = { stage = "entry", fail = "EFI_DEVICE_ERROR" }, full_boot_marker = "end_of_dxe" }
)";

TEST(ScenarioServices, EveryKeyInBothFormsAndTheRecordItMakes) {
  Scenario S = ParseOk(kServices);
  ASSERT_TRUE(S.Services);
  const ServicesTable &T = *S.Services;
  ASSERT_TRUE(T.FeatureQuery);
  // A single answer is stored as a list of one, the same shape that a list with one answer per
  // boot takes.
  EXPECT_EQ(T.FeatureQuery->Answer, std::vector<bool>{true});
  ASSERT_EQ(T.FeatureQuery->Answers.size(), 2u);
  EXPECT_EQ(T.FeatureQuery->Answers[1].Feature, 5u);
  EXPECT_EQ(T.FeatureQuery->Answers[1].Argument1, 0u) << "arguments default to [0, 0]";
  EXPECT_EQ(T.SetupDispatch->Status, EFI_NOT_READY);
  EXPECT_FALSE(T.FullBootMarker) << "not given: never";

  // The table goes in unmerged, so these are the settings of a boot that has no services of its
  // own.
  QV_SERVICES_SETTINGS Base = Settings(T);
  EXPECT_EQ(Base.Stage[QvServiceFeatureQuery], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceSetupCallbackDispatch], QvStageEndOfDxe);
  EXPECT_EQ(Base.Stage[QvServiceSystemInfoString], QvStageReadyToBoot);
  EXPECT_EQ(Base.Stage[QvServiceLegacySupport], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceFullBootMarker], QvStageNever);
  // form_refresh_trigger is absent from the text, while form_build_trigger is written there as
  // "never". This line covers the absent case.
  EXPECT_EQ(Base.Stage[QvServiceFormRefreshTrigger], QvStageNever);
  EXPECT_EQ(Base.StartTriggerCount, 2);
  EXPECT_EQ(Base.FeatureDefault, TRUE);
  EXPECT_EQ(Base.FeatureRowCount, 2u);
  // The status of a question's row stays separate from the default of setup_dispatch: id 0x3106
  // carries EFI_ACCESS_DENIED, while the key's own status lands in SetupDefaultStatus as
  // EFI_NOT_READY.
  EXPECT_EQ(Base.QuestionRows[0].Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Base.SetupDefaultStatus, EFI_NOT_READY);
  // "preset" is a mode of its own and not a number, so it is checked in FastBootMode and not in
  // FastBootValue.
  EXPECT_EQ(Base.FastBootMode, QvFastBootPreset);

  // Boot 2 replaces two keys and keeps the rest; the other boots keep the scenario's.
  ASSERT_EQ(S.Boot.size(), 1u);
  ASSERT_TRUE(S.Boot[0].Services);
  // The merge works key by key, with the boot's table winning. The boot index can stay at its
  // default of 1 here because no key in kServices gives a list of answers per boot.
  QV_SERVICES_SETTINGS Second = Settings(MergeServices(T, &*S.Boot[0].Services));
  EXPECT_EQ(Second.FastBootMode, QvFastBootFail);
  EXPECT_EQ(Second.FastBootFailStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(Second.Stage[QvServiceFullBootMarker], QvStageEndOfDxe);
  EXPECT_EQ(Second.Stage[QvServiceSetupCallbackDispatch], QvStageEndOfDxe);
  EXPECT_EQ(Second.FeatureRowCount, 2u);
  // A null second argument stands for a boot without services, and the scenario's own table comes
  // through: fast_boot_query is "preset" again and not the failure that boot 2 sets.
  EXPECT_EQ(Settings(MergeServices(T, nullptr)).FastBootMode, QvFastBootPreset);
}

constexpr const char *kDeviceServices = R"toml(
[services.boot_device_policy]
stage = "entry"
reserved_descriptions = ["Windows Boot Manager"]
nodes = [
  { key = 0x10005, path = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", name = "Internal SSD", display_name = "SSD", sort_key = 3, class_mask = 2, enabled = false, present = true, instance = 1 },
  { key = 2, path = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)" },
]

[services.boot_device_filter]
stage = "entry"
devices = [
  { path = "PciRoot(0x0)/Pci(0x4,0x0)", match = "prefix" },
  { path = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", status = "EFI_UNSUPPORTED" },
  { path = "PciRoot(0x0)/Pci(0x3,0x0)", match = "prefix", answer = "allow" },
]

[services.device_names]
stage = "end_of_dxe"
names = [
  { path = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)", name = "Fast \u00e9 disk" },
  { path = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)", null_interface = true },
]

[[boot]]
index = 2
services = { boot_device_policy = "never", device_names = { stage = "entry" } }
)toml";

// The services that name devices: paths from their text, every field and default, the record they
// make, and a boot that switches the policy off and gives no names.
TEST(ScenarioServices, TheDeviceServicesInFullAndTheRecordTheyMake) {
  Scenario S = ParseOk(kDeviceServices);
  ASSERT_TRUE(S.Services);
  QV_SERVICES_SETTINGS Base = Settings(*S.Services);
  EXPECT_EQ(Base.Stage[QvServiceBootDevicePolicy], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceBootDeviceFilter], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceDeviceNames], QvStageEndOfDxe);

  ASSERT_EQ(Base.PolicyNodeCount, 2u);
  // This is a reference into Base, so Base has to stay in scope while the node is checked.
  const QV_SERVICES_NODE_SETTING &Ssd = Base.PolicyNodes[0];
  EXPECT_EQ(Ssd.Key, 0x10005u);
  // The conversion reads up to the first zero character, so it also relies on the name being
  // terminated within the record.
  EXPECT_EQ(std::u16string(Ssd.Name), u"Internal SSD");
  EXPECT_EQ(std::u16string(Ssd.DisplayName), u"SSD");
  EXPECT_EQ(Ssd.SortKey, 3u);
  EXPECT_EQ(Ssd.ClassMask, 2);
  EXPECT_EQ(Ssd.Enabled, 0);
  // Presence has more states than a flag: present = true gives QvPresencePresent, and leaving the
  // key out, as the second node does, gives QvPresenceByMachine.
  EXPECT_EQ(Ssd.Presence, QvPresencePresent);
  EXPECT_EQ(Ssd.Instance, 1);
  EXPECT_EQ(Ssd.Path->Type, ACPI_DEVICE_PATH) << "the path from its text, PciRoot first";
  const QV_SERVICES_NODE_SETTING &Nvme = Base.PolicyNodes[1];
  EXPECT_EQ(std::u16string(Nvme.Name), u"") << "defaults: no name, enabled, present as the machine has it";
  EXPECT_EQ(Nvme.Enabled, 1);
  EXPECT_EQ(Nvme.Presence, QvPresenceByMachine);
  EXPECT_EQ(Nvme.SortKey, 0u);
  EXPECT_TRUE(Base.ReservedDescriptionsOn);
  ASSERT_EQ(Base.ReservedDescriptionCount, 1u);

  ASSERT_EQ(Base.FilterRuleCount, 3u);
  // The rules keep the order of the text, so the index picks the row. Row 0 gives only a match,
  // row 1 only a status, and row 2 a match and an answer.
  EXPECT_EQ(Base.FilterRules[0].Match, QvFilterPrefix);
  EXPECT_EQ(Base.FilterRules[0].Answer, QvFilterRefuse) << "refuse by default";
  EXPECT_EQ(Base.FilterRules[1].Match, QvFilterExact) << "exact by default";
  // A status without an answer selects the failing form: row 1 gives EFI_UNSUPPORTED and so
  // becomes QvFilterFail instead of the default refusal.
  EXPECT_EQ(Base.FilterRules[1].Answer, QvFilterFail);
  EXPECT_EQ(Base.FilterRules[1].Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Base.FilterRules[2].Answer, QvFilterAllow);

  ASSERT_EQ(Base.DeviceNameCount, 2u);
  // The escape in the TOML text and the one in this literal are decoded separately, by the parser
  // and by the compiler, and both must arrive at the same UTF-16 character.
  EXPECT_EQ(std::u16string(Base.DeviceNames[0].Name), u"Fast \u00e9 disk");
  EXPECT_EQ(Base.DeviceNames[1].Form, QvNameNull);

  ASSERT_TRUE(S.Boot[0].Services);
  // A key is replaced whole, not field by field. Boot 2 gives device_names only a stage, so the
  // scenario's two names are gone, while boot_device_filter, which boot 2 does not mention, keeps
  // its three rules.
  QV_SERVICES_SETTINGS Second = Settings(MergeServices(*S.Services, &*S.Boot[0].Services));
  EXPECT_EQ(Second.Stage[QvServiceBootDevicePolicy], QvStageNever);
  EXPECT_EQ(Second.PolicyNodeCount, 0u) << "a bare stage has no nodes";
  EXPECT_FALSE(Second.ReservedDescriptionsOn);
  EXPECT_EQ(Second.Stage[QvServiceDeviceNames], QvStageEntry);
  EXPECT_EQ(Second.DeviceNameCount, 0u);
  EXPECT_EQ(Second.FilterRuleCount, 3u) << "kept from the scenario";
}

TEST(ScenarioServices, AbsentTableLoadsNoStandInAndAnEmptyOneInstallsNothing) {
  // Without the table the optional stays empty, which is a different result from the empty table
  // below, where it is set and every stage is never.
  EXPECT_FALSE(ParseOk("drivers = [\"Sample\"]\n").Services);
  Scenario S = ParseOk("[services]\n");
  ASSERT_TRUE(S.Services);
  // The loop's hidden reference to the Stage member keeps the temporary settings alive until the
  // loop ends. It visits every slot, so a service added later is covered too.
  for (UINT8 Stage : Settings(*S.Services).Stage)
    EXPECT_EQ(Stage, QvStageNever);
  EXPECT_EQ(Settings(*ParseOk("[services]\nfast_boot_query = \"entry\"\n").Services).FastBootValue, 0u)
      << "a bare stage answers 0";
  // A bare stage leaves count out, and the count is then 1.
  EXPECT_EQ(Settings(*ParseOk("[services]\nstart_trigger = \"entry\"\n").Services).StartTriggerCount, 1);
}

// A list gives one answer per boot and its last answer holds for every later boot; one value holds
// for all of them.
TEST(ScenarioServices, AnswersGivenPerBootTakeTheirBootsValueAndKeepTheLast) {
  // The lists differ in length on purpose: feature_query runs out after boot 2 and fast_boot_query
  // after boot 3, while mode_query gives one value.
  Scenario S = ParseOk(R"([services]
feature_query = { stage = "entry", answer = [true, false] }
fast_boot_query = { stage = "entry", answer = [1, "preset", 0] }
mode_query = { stage = "entry", answer = true }
)");
  ASSERT_TRUE(S.Services);
  // Boot 7 lies past the end of both lists. The row for boot 2 expects FastBootValue 0 because
  // "preset" carries no number.
  const struct {
    uint32_t Boot;
    BOOLEAN Feature;
    uint8_t FastBootMode;
    uint32_t FastBootValue;
  } kBoots[] = {
      {1, TRUE, QvFastBootAnswer, 1},
      {2, FALSE, QvFastBootPreset, 0},
      {3, FALSE, QvFastBootAnswer, 0},
      {7, FALSE, QvFastBootAnswer, 0},
  };
  for (const auto &Expected : kBoots) {
    QV_SERVICES_SETTINGS Got = Settings(*S.Services, Expected.Boot);
    // Boot 3 finds only two feature answers and so takes the second, false, while fast_boot_query
    // still has its own third answer, 0.
    EXPECT_EQ(Got.FeatureDefault, Expected.Feature) << "boot " << Expected.Boot;
    EXPECT_EQ(Got.FastBootMode, Expected.FastBootMode) << "boot " << Expected.Boot;
    EXPECT_EQ(Got.FastBootValue, Expected.FastBootValue) << "boot " << Expected.Boot;
    // The single answer of mode_query shows up here and has to hold for all four boots.
    EXPECT_TRUE(Got.PromptsSuppressed) << "boot " << Expected.Boot;
  }
}

// Error is a part of the message, not the whole of it. Entries that begin with t.toml and a number
// also pin the line, and the others pin only the key and the reason. Rows in messages count from
// 1, so answers[1] is the first row of the list.
const struct {
  const char *Text;
  const char *Error;
} kMalformed[] = {
    {"[services]\nfast_boot_query = { stage = \"entry\", answer = [] }\n",
     "services.fast_boot_query.answer: expected 0, 1 or \"preset\" or a non-empty list"},
    {"[services]\nfast_boot_query = { stage = \"entry\", answer = [1, 2] }\n", "services.fast_boot_query.answer:"},
    {"[services]\nfeature_query = { stage = \"entry\", answer = [true, 1] }\n",
     "services.feature_query.answer: expected true, false"},
    {"[services]\nfeature_qery = \"entry\"\n", "t.toml:2: services.feature_qery: unknown key"},
    {"[services]\nboot_device_policy = \"later\"\n", "t.toml:2: services.boot_device_policy: 'later' is not a stage"},
    {"[services]\nboot_device_policy = 1\n", "t.toml:2: services.boot_device_policy: expected a stage"},
    {"[services]\nstart_trigger = { count = 2 }\n", "t.toml:2: services.start_trigger.stage: missing"},
    {"[services]\nstart_trigger = { stage = \"entry\", count = 17 }\n", "t.toml:2: services.start_trigger.count:"},
    {"[services]\nfast_boot_query = { stage = \"entry\", answer = 2 }\n", "services.fast_boot_query.answer:"},
    {"[services]\nfast_boot_query = { stage = \"entry\", answer = 1, fail = \"EFI_ABORTED\" }\n",
     "services.fast_boot_query.fail: give either answer or fail"},
    {"[services]\nfeature_query = { stage = \"entry\", answers = [{ feature = 1 }] }\n",
     "services.feature_query.answers[1].answer: missing"},
    {"[services]\nfeature_query = { stage = \"entry\", answers = [{ feature = 1, arguments = [1], answer = true }] }\n",
     "services.feature_query.answers[1].arguments: expected two numbers"},
    {"[services]\nsetup_dispatch = { stage = \"entry\", questions = [{ id = 1 }] }\n",
     "services.setup_dispatch.questions[1].status: missing"},
    {"[services]\nsetup_dispatch = { stage = \"entry\", status = \"EFI_MAYBE\" }\n", "services.setup_dispatch.status:"},
    {"[[boot]]\nindex = 1\nservices = { legacy_support = \"entry\" }\n",
     "t.toml:3: boot[1].services: needs a [services] table"},
    {"[services]\n[[boot]]\nindex = 1\nservices = { legacy_suport = \"entry\" }\n",
     "boot[1].services.legacy_suport: unknown key"},
    {"[services]\nboot_device_policy = { stage = \"entry\", nodes = [{ path = \"PciRoot(0x0)\" }] }\n",
     "services.boot_device_policy.nodes[1].key: missing"},
    {"[services]\nboot_device_policy = { stage = \"entry\", nodes = [{ key = 1 }] }\n",
     "services.boot_device_policy.nodes[1].path: missing"},
    {"[services]\nboot_device_policy = { stage = \"entry\", nodes = [{ key = 1, path = \"Pci(0x1F\" }] }\n",
     "services.boot_device_policy.nodes[1].path: 'Pci(0x1F' is not device-path text"},
    {"[services]\nboot_device_policy = { stage = \"entry\", nodes = [{ key = 1, path = \"PciRoot(0x0)\", class_mask = "
     "256 }] }\n",
     "services.boot_device_policy.nodes[1].class_mask:"},
    {"[services]\nboot_device_policy = { stage = \"entry\", nodes = [{ key = 1, path = \"PciRoot(0x0)\", nam = \"x\" "
     "}] }\n",
     "services.boot_device_policy.nodes[1].nam: unknown key"},
    {"[services]\nboot_device_filter = { stage = \"entry\", devices = [{ path = \"PciRoot(0x0)\", match = \"start\" }] "
     "}\n",
     "services.boot_device_filter.devices[1].match: 'start' is not exact or prefix"},
    {"[services]\nboot_device_filter = { stage = \"entry\", devices = [{ path = \"PciRoot(0x0)\", answer = \"allow\", "
     "status = \"EFI_ABORTED\" }] }\n",
     "services.boot_device_filter.devices[1].status: give either answer or status"},
    {"[services]\nboot_device_filter = { stage = \"entry\", devices = [{ path = \"PciRoot(0x0)\", status = "
     "\"EFI_SUCCESS\" }] }\n",
     "services.boot_device_filter.devices[1].status: a failing status"},
    {"[services]\nboot_device_filter = { stage = \"entry\", devices = [{ path = \"PciRoot(0x0)\", answer = \"maybe\" "
     "}] }\n",
     "services.boot_device_filter.devices[1].answer: 'maybe' is not refuse or allow"},
    {"[services]\ndevice_names = { stage = \"entry\", names = [{ path = \"PciRoot(0x0)\" }] }\n",
     "services.device_names.names[1].name: missing"},
    {"[services]\ndevice_names = { stage = \"entry\", names = [{ path = \"PciRoot(0x0)\", name = \"x\", null_interface "
     "= true }] }\n",
     "services.device_names.names[1].null_interface: a NULL interface has no name"},
    {"[services]\ndevice_names = { stage = \"entry\", names = [{ path = \"PciRoot(0x0)\", name = \"short\", terminated "
     "= false }] }\n",
     "services.device_names.names[1].terminated: an unterminated name needs at least 256 characters"},
};

TEST(ScenarioServices, MalformedTablesNameFileLineAndKey) {
  // Each case gets a fresh Error, so a message left by an earlier case cannot satisfy the search.
  for (const auto &Case : kMalformed) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Case.Text << "-> " << Error;
  }
  // 33 rows are one more than the limit of 32. The features run from 0 to 32 without a repeat, so
  // the number of rows is the only thing wrong. TOML allows the comma left after the last row.
  std::string Rows = "[services]\nfeature_query = { stage = \"entry\", answers = [";
  for (int I = 0; I < 33; ++I)
    Rows += "{ feature = " + std::to_string(I) + ", answer = true },";
  Rows += "] }\n";
  std::string Error;
  EXPECT_FALSE(ParseScenario(Rows, "t.toml", Error).has_value());
  EXPECT_NE(Error.find("services.feature_query.answers: at most 32 rows"), std::string::npos) << Error;

  // The same limit for policy nodes. Key and path are the two fields a node cannot leave out, so
  // each row gives both to get past the missing-key errors.
  std::string Nodes = "[services]\nboot_device_policy = { stage = \"entry\", nodes = [";
  for (int I = 0; I < 33; ++I)
    Nodes += "{ key = " + std::to_string(I) + ", path = \"PciRoot(0x0)\" },";
  Nodes += "] }\n";
  // Error is reused from the parse above, but each search names a different key, so the earlier
  // text could not match.
  EXPECT_FALSE(ParseScenario(Nodes, "t.toml", Error).has_value());
  EXPECT_NE(Error.find("services.boot_device_policy.nodes: at most 32 rows"), std::string::npos) << Error;

  // 1025 characters are one more than the longest name accepted.
  std::string Long = "[services]\ndevice_names = { stage = \"entry\", names = [{ path = \"PciRoot(0x0)\", name = \"" +
                     std::string(1025, 'n') + "\" }] }\n";
  EXPECT_FALSE(ParseScenario(Long, "t.toml", Error).has_value());
  EXPECT_NE(Error.find("services.device_names.names[1].name: longer than 1024 characters"), std::string::npos) << Error;
}

} // namespace
} // namespace qv::host::qvsim
