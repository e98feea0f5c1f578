// The qvsim binary as testers use it: exit statuses, the diff, bad input, the state directory.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Runs the qvsim binary through the shell and checks what a caller can see: exit status, the two
// output streams and the files left in the state directory. Each test gets a fresh temporary
// directory from SetUp, and TearDown removes it. The fixture's Qvsim method redirects both streams
// into files there and returns their text with the status. The statuses checked are 0 for success,
// 1 for a failed expectation or a variable not found, and 2 for bad input. Tests that call Qvsim
// more than once with State() build on what the earlier call stored.
struct Result {
  // Stays -1 when there was no normal exit, which matches none of the statuses the tests expect.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A file that cannot be opened reads as an empty string, without an error.
std::string ReadFile(const fs::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << File.rdbuf();
  return Buffer.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before qvsim is
// started.
void WriteFile(const fs::path &Path, const std::string &Text) { std::ofstream(Path, std::ios::binary) << Text; }

std::string Scenario(const char *Name) { return std::string(QV_TEST_DATA_DIR) + "/scenarios/" + Name; }

class QvsimEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
#ifndef QV_QVSIM
    // A skip in SetUp keeps the test body from running and leaves mDir empty.
    GTEST_SKIP() << "qvsim is not built in this tree";
#endif
    // mkdtemp replaces the six X's in place, so it needs a buffer it can write to; afterwards the
    // string holds the real name.
    std::string Template = (fs::temp_directory_path() / "qvsim-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    mDir = Template;
    // Only named here, not created, so that a run starts with a new state.
    mState = mDir / "state";
  }
  void TearDown() override {
    // mDir is empty when SetUp skipped or mkdtemp failed; then there is nothing to remove.
    if (!mDir.empty()) fs::remove_all(mDir);
  }

  // Runs qvsim with Args (already quoted where needed); stdout and stderr captured apart.
  Result Qvsim(const std::string &Args) {
#ifdef QV_QVSIM
    // Each call overwrites both files, but a Result holds its own copy of the text, so earlier
    // results stay usable.
    fs::path Out = mDir / "stdout", Err = mDir / "stderr";
    std::string Command =
        std::string("'") + QV_QVSIM + "' " + Args + " >'" + Out.string() + "' 2>'" + Err.string() + "'";
    int Raw = std::system(Command.c_str());
    // system() returns a wait status, so the exit code has to be taken out of it.
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadFile(Out), ReadFile(Err)};
#else
    return {};
#endif
  }

  std::string State() const { return "--state '" + mState.string() + "'"; }

  fs::path mDir;
  fs::path mState;
};

TEST_F(QvsimEndToEnd, MetExpectationsExitZero) {
  Result R = Qvsim("run " + Scenario("expect-pass.toml") + " " + State());
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("boot 1: drivers 1 ok, 0 failed"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("boot 2: "), std::string::npos) << R.Out;
  // The leading space keeps "10 failed" from matching, and the line break ties the match to the
  // end of a line, unlike the driver counts above.
  EXPECT_NE(R.Out.find(" 0 failed\n"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("FAIL"), std::string::npos) << R.Out;
}

TEST_F(QvsimEndToEnd, FailedExpectationExitsOneWithTheDiff) {
  Result R = Qvsim("run " + Scenario("expect-fail.toml") + " " + State());
  EXPECT_EQ(R.Status, 1) << R.Out << R.Err;
  // The bytes are little-endian pairs: the scenario asks for options 0000,0002 and the run leaves
  // 0000,0001. The later checks show that the report goes on after the first failure.
  EXPECT_NE(R.Out.find("FAIL end of run: variable '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder' data\n"
                       "       expected: 00 00 02 00\n"
                       "       actual:   00 00 01 00\n"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("NoSuchVariable"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("FAIL end of run: console_present[0]\n"
                       "       expected: 'a line the sample never prints' on the console\n"
                       "       actual:   not on the console\n"),
            std::string::npos)
      << R.Out;
}

TEST_F(QvsimEndToEnd, TheDefaultMachineBoots) {
  Result R = Qvsim("run");
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("machine default (default.toml (built in))"), std::string::npos) << R.Out;
  // The boot manager boots Windows Boot Manager, the test OS loader, which switches the machine off.
  EXPECT_NE(R.Out.find("boot 1: drivers 2 ok, 0 failed; applications 0 ok, 0 failed; ended shutdown"),
            std::string::npos)
      << R.Out;
}

TEST_F(QvsimEndToEnd, MalformedScenarioExitsTwoNamingFileAndLineAndRunsNothing) {
  fs::path Bad = mDir / "bad.toml";
  WriteFile(Bad, "drivers = [\"Sample\"]\n\n[[variables]]\nname = \"A\"\nguid = \"global\"\nu32 = \"twelve\"\n");
  Result R = Qvsim("run '" + Bad.string() + "' " + State());
  EXPECT_EQ(R.Status, 2);
  // The u32 line is the sixth of the text, and entries are counted from 1, so the first table is
  // variables[1].
  EXPECT_NE(R.Err.find(Bad.string() + ":6: variables[1].u32:"), std::string::npos) << R.Err;
  EXPECT_TRUE(R.Out.empty()) << R.Out;
  // No store file means the scenario was rejected before a boot could write anything.
  EXPECT_FALSE(fs::exists(mState / "variables.bin"));
}

TEST_F(QvsimEndToEnd, CorruptStoreExitsTwoAndIsLeftUntouched) {
  // The store has to be in place before the first run, so the test creates the state directory
  // itself.
  fs::create_directories(mState);
  const std::string Garbage = "QVVS\x01\x00\x00\x00 this is not a variable store";
  WriteFile(mState / "variables.bin", Garbage);
  Result R = Qvsim("run " + Scenario("expect-pass.toml") + " " + State());
  EXPECT_EQ(R.Status, 2) << R.Out;
  EXPECT_NE(R.Err.find("variables.bin"), std::string::npos) << R.Err;
  // Compared byte for byte: a store that cannot be read must not be replaced by a new one.
  EXPECT_EQ(ReadFile(mState / "variables.bin"), Garbage);
  EXPECT_FALSE(fs::exists(mState / "cmos.bin")) << "nothing else is written either";

  // The command that only reads has to refuse the same store in the same way.
  R = Qvsim("vars " + State());
  EXPECT_EQ(R.Status, 2);
  EXPECT_EQ(ReadFile(mState / "variables.bin"), Garbage);
}

TEST_F(QvsimEndToEnd, BadCommandLinesExitTwoWithUsage) {
  // These cover an unknown option, an unknown command, no command, a missing --state, a count
  // below one and a number that is not one.
  for (const char *Args : {"run --bogus", "frobnicate", "", "vars", "run --boots 0", "run --seed twelve"}) {
    Result R = Qvsim(Args);
    EXPECT_EQ(R.Status, 2) << Args;
    EXPECT_NE(R.Err.find("Usage"), std::string::npos) << Args << ":\n" << R.Err;
  }
}

TEST_F(QvsimEndToEnd, VarsShowsWhatTheRunLeft) {
  ASSERT_EQ(Qvsim("run " + Scenario("expect-pass.toml") + " " + State()).Status, 0);
  Result R = Qvsim("vars " + State() + " BootOrder --guid global");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // The whole output is compared, so a named query must print that one variable and nothing else.
  EXPECT_EQ(R.Out, "Variable NV+BS+RT '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder' DataSize = 0x4\n"
                   "  00000000: 01 00 00 00                                      *....*\n");
  R = Qvsim("vars " + State());
  EXPECT_NE(R.Out.find("'FB3B9ECE-4ABA-4933-B49D-B4D67D892351:QvMarker' DataSize = 0x4"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find(":Timeout'"), std::string::npos) << "boot 2 deleted it";
  // A name that is not in the store gives 1, which sets it apart from the 2 of a bad command line.
  EXPECT_EQ(Qvsim("vars " + State() + " NoSuchName").Status, 1);
}

TEST_F(QvsimEndToEnd, JsonReport) {
  fs::path Json = mDir / "report.json";
  ASSERT_EQ(Qvsim("run " + Scenario("expect-pass.toml") + " " + State() + " --json '" + Json.string() + "'").Status, 0);
  auto Report = nlohmann::json::parse(ReadFile(Json));
  ASSERT_EQ(Report["boots"].size(), 2u);
  const auto &Boot = Report["boots"][0];
  for (const char *Key : {"index", "drivers", "applications", "dispatch_order", "reset", "events", "smm",
                          "variables_written", "nv_writes", "variables", "pool", "console"}) {
    EXPECT_TRUE(Boot.contains(Key)) << Key;
  }
  // The index counts boots from 1, while the JSON array counts from 0.
  EXPECT_EQ(Boot["index"], 1);
  EXPECT_EQ(Boot["drivers"][0]["name"], "Sample");
  EXPECT_EQ(Boot["drivers"][0]["status_text"], "EFI_SUCCESS");
  EXPECT_EQ(Boot["reset"]["type"], "returned");
  EXPECT_EQ(Report["boots"][1]["index"], 2);
  bool SawBootOrder = false;
  // This is the list at the top of the report, not the one inside a boot.
  for (const auto &V : Report["variables"]) {
    if (V["name"] == "BootOrder")
      SawBootOrder = V["data"] == "01000000" && V["guid"] == "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
  }
  EXPECT_TRUE(SawBootOrder) << Report["variables"].dump();
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(Report["expectations"].empty());
  for (const auto &E : Report["expectations"])
    EXPECT_TRUE(E["ok"]) << E.dump();
}

TEST_F(QvsimEndToEnd, StateKeepsNonVolatileVariablesAcrossRuns) {
  fs::path First = mDir / "first.toml", Second = mDir / "second.toml";
  WriteFile(First, "[[variables]]\nname = \"Kept\"\nguid = \"qv\"\nu32 = 1\n");
  // The initial variables of a later run do not apply: the state is no longer new.
  WriteFile(Second, "[[variables]]\nname = \"Kept\"\nguid = \"qv\"\nu32 = 2\n\n"
                    "[expect]\nvariables = [{ name = \"Kept\", guid = \"qv\", u32 = 1 }]\n");
  ASSERT_EQ(Qvsim("run '" + First.string() + "' " + State()).Status, 0);
  Result R = Qvsim("run '" + Second.string() + "' " + State());
  // Status 0 needs the expectation met, so Kept still holds the 1 of the first run and not the 2
  // the second scenario lists.
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  ASSERT_TRUE(fs::exists(mState / "cmos.bin"));
}

TEST_F(QvsimEndToEnd, MissingDriverIsReportedAndTheBootGoesOn) {
  fs::path File = mDir / "missing.toml";
  // The missing driver is listed first, so Sample counting as ok shows that the boot went past it.
  WriteFile(File, "drivers = [\"NoSuchDriver\", \"Sample\"]\n[expect]\nreset = \"returned\"\n");
  Result R = Qvsim("run '" + File.string() + "' " + State());
  // The reset expectation is met, and a driver that failed to load does not change the exit status
  // by itself.
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("drivers 1 ok, 1 failed"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("driver NoSuchDriver"), std::string::npos) << R.Out;
}

} // namespace
