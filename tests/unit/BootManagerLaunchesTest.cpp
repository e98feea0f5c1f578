// The boot manager stand-in's choice of BootOrder options, and how qvsim reads its launches and the
// recorded status codes back into the report and checks them.
#include <gtest/gtest.h>

#include "../../platform/services/BootManager/BootManagerSteps.h"
#include "qvsim/ScenarioLaunch.h"

namespace qv::host::qvsim {
namespace {

// Covers three plain functions and one checker without booting anything. The first test puts
// IsOrderOptionBootable through a table of attribute and tag words. The other two share the
// hand-built events of LaunchOutcome: StatusCodesJson and LaunchesJson must turn them into report
// entries, and CheckLaunchExpectations must judge the same events against lists a scenario might
// ask for.
TEST(BootManagerOrderWalk, BootsActiveOptionsAndTheCoresBoundOnesButNoApplications) {
  // Without LOAD_OPTION_ACTIVE an option needs both bits and the signature, so the cases with
  // attributes 0 take these away in turn. The application category overrules either route, while
  // 0x200 shows that a non-zero category alone does not.
  constexpr UINT32 kCoreBound = QV_TAG_BOUND | QV_TAG_CORE_CREATED;
  const struct {
    UINT32 Attributes, TagData, TagSignature;
    BOOLEAN Boots;
  } kCases[] = {
      {LOAD_OPTION_ACTIVE, 0, 0, TRUE},
      {0, 0, QV_OPTION_TAG_SIGNATURE, FALSE},
      {0, kCoreBound, QV_OPTION_TAG_SIGNATURE, TRUE},           // the core's options have attributes 0
      {0, QV_TAG_BOUND, QV_OPTION_TAG_SIGNATURE, FALSE},        // bound, but not the core's
      {0, QV_TAG_CORE_CREATED, QV_OPTION_TAG_SIGNATURE, FALSE}, // the core's, but no device
      {0, kCoreBound, 0, FALSE},                                // tag bits without a tag
      {LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, 0, 0, FALSE},
      {LOAD_OPTION_CATEGORY_APP, kCoreBound, QV_OPTION_TAG_SIGNATURE, FALSE},
      {LOAD_OPTION_ACTIVE | 0x200, 0, 0, TRUE}, // a reserved category is not an application
  };
  for (const auto &Case : kCases) {
    EXPECT_EQ(IsOrderOptionBootable(Case.Attributes, Case.TagData, Case.TagSignature), Case.Boots)
        << std::hex << Case.Attributes << " " << Case.TagData << " " << Case.TagSignature;
  }
}

// Each event kind has two well-formed entries and one malformed, so a reader that stops at bad
// text, or reports it, fails. In a launch, the text after the BootCurrent field is the exit data,
// spaces included, as "token seen" shows.
BootOutcome LaunchOutcome() {
  BootOutcome Outcome;
  Outcome.Events = {
      {"StatusCode", "0x00000001 0x03051001 0", 1},
      {"StatusCode", "0x40000002 0x03051002 0", 2},
      {"StatusCode", "garbage", 3}, // not the recorder's: left out
      {"BootManager.Launch", "Boot0001 BootOrder 0x800000000000000E none", 4},
      {"BootManager.Launch", "Boot0002 BootNext 0x8000000000000001 0002 token seen", 5},
      {"BootManager.Launch", "Boot12 BootOrder 0x0 none", 6}, // malformed: left out
  };
  return Outcome;
}

TEST(QvsimLaunches, TheReportReadsStatusCodesAndLaunchesBackFromTheEvents) {
  BootOutcome Outcome = LaunchOutcome();
  EXPECT_EQ(StatusCodesJson(Outcome), nlohmann::json::parse(R"([
      {"type": "0x00000001", "value": "0x03051001", "instance": 0},
      {"type": "0x40000002", "value": "0x03051002", "instance": 0}])"));
  // The "Boot" prefix is dropped, the status is printed again with lower-case digits (000E becomes
  // 000e), "none" becomes null and absent exit data an empty string.
  EXPECT_EQ(LaunchesJson(Outcome), nlohmann::json::parse(R"([
      {"option": "0001", "source": "BootOrder", "status": "0x800000000000000e", "exit_data": "", "boot_current": null},
      {"option": "0002", "source": "BootNext", "status": "0x8000000000000001", "exit_data": "token seen",
       "boot_current": "0002"}])"));
}

// A field given as std::nullopt is not compared, but an empty BootCurrent demands "none": that is
// why 0002, which left BootCurrent set, fails the case that expects "". A list that is given but
// empty demands that nothing was launched.
TEST(QvsimLaunches, ExpectationsCompareTheWholeListsInOrder) {
  BootOutcome Outcome = LaunchOutcome();
  const struct {
    const char *What;
    Expectations Expect;
    bool Ok;
  } kCases[] = {
      {"both lists as they are",
       {.StatusCodes = std::vector<ExpectedStatusCode>{{1, 0x03051001, 0}, {0x40000002, 0x03051002, 0}},
        .Launches = std::vector<LaunchExpectation>{{"0001", "BootOrder", EFI_NOT_FOUND, "", ""},
                                                   {"0002", std::nullopt, std::nullopt, "0002", "token seen"}}},
       true},
      {"a missing status code", {.StatusCodes = std::vector<ExpectedStatusCode>{{1, 0x03051001, 0}}}, false},
      {"a wrong severity",
       {.StatusCodes = std::vector<ExpectedStatusCode>{{1, 0x03051001, 0}, {2, 0x03051002, 0}}},
       false},
      {"no launches at all", {.Launches = std::vector<LaunchExpectation>{}}, false},
      {"BootCurrent left behind",
       {.Launches = std::vector<LaunchExpectation>{{"0001"}, {"0002", std::nullopt, std::nullopt, ""}}},
       false},
      {"launches swapped", {.Launches = std::vector<LaunchExpectation>{{"0002"}, {"0001"}}}, false},
  };
  for (const auto &Case : kCases) {
    std::vector<ExpectationResult> Results = CheckLaunchExpectations(Case.Expect, 1, Outcome);
    // With no results the loop below would leave Ok true, and a case expected to pass would do so
    // without any comparison.
    ASSERT_FALSE(Results.empty()) << Case.What;
    bool Ok = true;
    for (const ExpectationResult &R : Results)
      Ok = Ok && R.Ok;
    EXPECT_EQ(Ok, Case.Ok) << Case.What;
  }
}

} // namespace
} // namespace qv::host::qvsim
