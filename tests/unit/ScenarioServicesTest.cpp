// `[services]` in scenario files: every key in its short and its full form, a boot's replacements,
// the record they make, and where a malformed table is reported.
#include <gtest/gtest.h>

#include "qvsim/ScenarioParser.h"
#include "qvsim/ServicesRecord.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

Scenario ParseOk(const std::string &Text) {
  std::string Error;
  auto Parsed = ParseScenario(Text, "t.toml", Error);
  EXPECT_TRUE(Parsed.has_value()) << Error;
  return Parsed.value_or(Scenario{});
}

QV_SERVICES_SETTINGS Settings(const ServicesTable &Services) {
  QV_SERVICES_SETTINGS S{};
  std::vector<uint8_t> Record = ServicesRecord(Services);
  EXPECT_EQ(ParseServicesConfig(Record.data(), Record.size(), &S), EFI_SUCCESS);
  return S;
}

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
  EXPECT_TRUE(T.FeatureQuery->Answer);
  ASSERT_EQ(T.FeatureQuery->Answers.size(), 2u);
  EXPECT_EQ(T.FeatureQuery->Answers[1].Feature, 5u);
  EXPECT_EQ(T.FeatureQuery->Answers[1].Argument1, 0u) << "arguments default to [0, 0]";
  EXPECT_EQ(T.SetupDispatch->Status, EFI_NOT_READY);
  EXPECT_FALSE(T.FullBootMarker) << "not given: never";

  QV_SERVICES_SETTINGS Base = Settings(T);
  EXPECT_EQ(Base.Stage[QvServiceFeatureQuery], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceSetupCallbackDispatch], QvStageEndOfDxe);
  EXPECT_EQ(Base.Stage[QvServiceSystemInfoString], QvStageReadyToBoot);
  EXPECT_EQ(Base.Stage[QvServiceLegacySupport], QvStageEntry);
  EXPECT_EQ(Base.Stage[QvServiceFullBootMarker], QvStageNever);
  EXPECT_EQ(Base.Stage[QvServiceFormRefreshTrigger], QvStageNever);
  EXPECT_EQ(Base.StartTriggerCount, 2);
  EXPECT_EQ(Base.FeatureDefault, TRUE);
  EXPECT_EQ(Base.FeatureRowCount, 2u);
  EXPECT_EQ(Base.QuestionRows[0].Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Base.SetupDefaultStatus, EFI_NOT_READY);
  EXPECT_EQ(Base.FastBootMode, QvFastBootPreset);

  // Boot 2 replaces two keys and keeps the rest; the other boots keep the scenario's.
  ASSERT_EQ(S.Boot.size(), 1u);
  ASSERT_TRUE(S.Boot[0].Services);
  QV_SERVICES_SETTINGS Second = Settings(MergeServices(T, &*S.Boot[0].Services));
  EXPECT_EQ(Second.FastBootMode, QvFastBootFail);
  EXPECT_EQ(Second.FastBootFailStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(Second.Stage[QvServiceFullBootMarker], QvStageEndOfDxe);
  EXPECT_EQ(Second.Stage[QvServiceSetupCallbackDispatch], QvStageEndOfDxe);
  EXPECT_EQ(Second.FeatureRowCount, 2u);
  EXPECT_EQ(Settings(MergeServices(T, nullptr)).FastBootMode, QvFastBootPreset);
}

TEST(ScenarioServices, AbsentTableLoadsNoStandInAndAnEmptyOneInstallsNothing) {
  EXPECT_FALSE(ParseOk("drivers = [\"Sample\"]\n").Services);
  Scenario S = ParseOk("[services]\n");
  ASSERT_TRUE(S.Services);
  for (UINT8 Stage : Settings(*S.Services).Stage)
    EXPECT_EQ(Stage, QvStageNever);
  EXPECT_EQ(Settings(*ParseOk("[services]\nfast_boot_query = \"entry\"\n").Services).FastBootValue, 0u)
      << "a bare stage answers 0";
  EXPECT_EQ(Settings(*ParseOk("[services]\nstart_trigger = \"entry\"\n").Services).StartTriggerCount, 1);
}

const struct {
  const char *Text;
  const char *Error;
} kMalformed[] = {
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
};

TEST(ScenarioServices, MalformedTablesNameFileLineAndKey) {
  for (const auto &Case : kMalformed) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Case.Text << "-> " << Error;
  }
  std::string Rows = "[services]\nfeature_query = { stage = \"entry\", answers = [";
  for (int I = 0; I < 33; ++I)
    Rows += "{ feature = " + std::to_string(I) + ", answer = true },";
  Rows += "] }\n";
  std::string Error;
  EXPECT_FALSE(ParseScenario(Rows, "t.toml", Error).has_value());
  EXPECT_NE(Error.find("services.feature_query.answers: at most 32 rows"), std::string::npos) << Error;
}

} // namespace
} // namespace qv::host::qvsim
