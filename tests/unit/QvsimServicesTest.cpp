// The platform services stand-in through the qvsim binary: a [services] scenario loads it first and
// reports what it installed, a scenario without one never sees it, and the expectations about the
// end of a boot print what failed.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Status is the exit code, or -1 if the program did not exit normally. Out holds standard output
// and standard error together.
struct Result {
  int Status = -1;
  std::string Out;
};

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << File.rdbuf();
  return Buffer.str();
}

class QvsimServices : public ::testing::Test {
protected:
  void SetUp() override {
#ifndef QV_QVSIM
    // The skip returns from SetUp at once and the test body is not run. TearDown still is, with
    // mDir left empty.
    GTEST_SKIP() << "qvsim is not built in this tree";
#endif
    std::string Template = (fs::temp_directory_path() / "qvsim-services-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so it needs writable
    // storage, and Template holds the real path only after the call. mDir is set once that has
    // succeeded.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    mDir = Template;
  }
  void TearDown() override {
    // An empty mDir means that no directory was made, so there is nothing to remove.
    if (!mDir.empty()) fs::remove_all(mDir);
  }

  // Runs `qvsim run SCENARIO --json` and reads the report back.
  Result Run(const fs::path &Scenario, nlohmann::json *Report = nullptr) {
#ifdef QV_QVSIM
    fs::path Out = mDir / "stdout", Json = mDir / "report.json";
    // The single quotes keep a path with spaces in one piece for the shell.
    std::string Command = std::string("'") + QV_QVSIM + "' run '" + Scenario.string() + "' --json '" + Json.string() +
                          "' >'" + Out.string() + "' 2>&1";
    int Raw = std::system(Command.c_str());
    // With exceptions turned off, a missing or broken report becomes a discarded JSON value
    // instead of a throw. Tests therefore assert the exit status before they read the report.
    if (Report != nullptr) *Report = nlohmann::json::parse(ReadText(Json), nullptr, false);
    // system() returns a wait status, so the exit code has to be extracted from it.
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Out)};
#else
    return {};
#endif
  }
  fs::path Write(const std::string &Name, const std::string &Text) {
    fs::path Path = mDir / Name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Run starts qvsim.
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }

  // Collects the protocol names of one boot. Protocols that the report knows only by GUID have a
  // null name and are left out.
  static std::set<std::string> Named(const nlohmann::json &Boot) {
    std::set<std::string> Names;
    for (const auto &Protocol : Boot["protocols"]) {
      if (!Protocol["name"].is_null()) Names.insert(Protocol["name"].get<std::string>());
    }
    return Names;
  }

  fs::path mDir;
};

TEST_F(QvsimServices, TheStandInComesFirstAndEachBootGetsItsOwnServices) {
  nlohmann::json Report;
  Result R = Run(fs::path(QV_TEST_DATA_DIR) / "scenarios/services-standins.toml", &Report);
  ASSERT_EQ(R.Status, 0) << R.Out;
  ASSERT_EQ(Report["boots"].size(), 3u);
  for (const auto &Boot : Report["boots"]) {
    EXPECT_EQ(Boot["dispatch_order"][0], "QvPlatformServices");
    EXPECT_EQ(Boot["drivers"][0]["status_text"], "EFI_SUCCESS");
  }
  // Boots 1 and 3 must have StartTrigger, and boot 2 must have FullBootMarker in its place.
  // Looking at boot 3 as well shows that the change does not carry over.
  std::set<std::string> First = Named(Report["boots"][0]), Second = Named(Report["boots"][1]);
  EXPECT_TRUE(First.count("StartTrigger") && !First.count("FullBootMarker"));
  EXPECT_TRUE(Second.count("FullBootMarker") && !Second.count("StartTrigger"));
  EXPECT_TRUE(Named(Report["boots"][2]).count("StartTrigger")) << "boot 2's replacements were for boot 2 only";
  EXPECT_EQ(Report["boots"][0]["hii_packages"], nlohmann::json::array({"9310210E-AB96-47D0-9EF2-F421B1ACDF68"}));
}

TEST_F(QvsimServices, WithoutServicesTheStandInIsNotLoaded) {
  nlohmann::json Report;
  ASSERT_EQ(Run(fs::path(QV_TEST_DATA_DIR) / "scenarios/expect-pass.toml", &Report).Status, 0);
  const auto &Boot = Report["boots"][0];
  EXPECT_EQ(Boot["dispatch_order"], nlohmann::json::array({"Sample"}));
  EXPECT_FALSE(Named(Boot).count("PlatformTrace"));
  for (const auto &Event : Boot["events"])
    EXPECT_NE(Event["name"], "Config");
}

// A stand-in that installs nothing and a boot that writes nothing: the store stays as it was.
TEST_F(QvsimServices, EndOfBootExpectationsPassAndFailWithWhatTheBootHad) {
  fs::path Quiet = Write("quiet.toml", R"(
[[variables]]
name = "Kept"
guid = "qv"
u8 = 1

[services]

[expect]
nv_writes = 0
variables_unchanged = true
events_sequence = [{ name = "Config", detail = "table" }, "EndOfDxe", "ReadyToBoot"]
protocols_absent = ["FeatureQuery", "StartTrigger"]
hii_packages_absent = ["9310210E-AB96-47D0-9EF2-F421B1ACDF68"]
)");
  Result R = Run(Quiet);
  EXPECT_EQ(R.Status, 0) << R.Out;
  // Six results: one each for nv_writes, variables_unchanged and the event sequence, two for the
  // absent protocols and one for the absent HII package list.
  EXPECT_NE(R.Out.find("expectations: 6 met, 0 failed"), std::string::npos) << R.Out;

  // Checks under [boot.expect] are reported as "boot 1", those under the top-level [expect] as
  // "end of run". StartTrigger is installed at ready_to_boot, so no ReadyToBoot event follows its
  // installation and the wanted order fails.
  fs::path Loud = Write("loud.toml", R"(
boots = 2

[[variables]]
name = "BootNext"
guid = "global"
u16 = 1

[services]
start_trigger = "ready_to_boot"

[[boot]]
index = 1

[boot.expect]
variables_unchanged = true
events_sequence = [{ name = "Installed", detail = "StartTrigger" }, "ReadyToBoot"]
protocols_present = ["FullBootMarker"]

[expect]
nv_writes = 1
)");
  R = Run(Loud);
  // Failed expectations give exit code 1, where the scenario above ended with 0.
  EXPECT_EQ(R.Status, 1) << R.Out;
  // BootNext is gone after boot 1, which is one difference in the store, yet the count of nv
  // writes stays 0. The two checks measure different things. Its u16 value 1 is shown as the bytes
  // 01 00.
  for (const char *Text : {
           "FAIL boot 1: non-volatile variables\n"
           "       expected: unchanged\n"
           "       actual:   1 differences\n"
           "       (removed '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootNext' NV|BS|RT 01 00)\n",
           "FAIL boot 1: events in order: 'Installed' detail 'StartTrigger', 'ReadyToBoot'\n"
           "       expected: in this order\n"
           "       actual:   'ReadyToBoot' not recorded after 'Installed' detail 'StartTrigger'\n",
           "FAIL boot 1: protocol FullBootMarker (43B3C11F-2B67-4261-AE45-7B81D2310067)\n",
           "FAIL end of run: nv writes\n"
           "       expected: 1\n"
           "       actual:   0\n"
           "       (written: nothing)\n",
       })
    EXPECT_NE(R.Out.find(Text), std::string::npos) << Text << "\nin:\n" << R.Out;
}

} // namespace
