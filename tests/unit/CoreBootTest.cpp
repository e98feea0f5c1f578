// RunBoot end to end over the real runtime layer: the Sample driver and CoreTestApp, a reset from
// the application, a driver file that does not exist, and a wait that only the watchdog ends.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/Boot.h"

namespace qv::host {
namespace {

// Boots the real runtime layer through RunBoot and checks the BootOutcome that comes back. The
// fixture fills Request with one driver and one application; a test then changes the request or
// stores an action variable before the call. Store, Clock and Hardware live as long as the test,
// so a later boot in the same test sees the variables an earlier one left, and some checks rely on
// that.
constexpr EFI_GUID kCoreTestAppGuid = {0x3c1f6c2e, 0x5d0b, 0x4f7a, {0x9a, 0x43, 0x1e, 0x6b, 0x7d, 0x20, 0x88, 0x51}};
const char *const kSampleDriver = QV_BUILD_DIR "/drivers/Sample.so";
const char *const kCoreTestApp = QV_FW_DIR "/apps/CoreTestApp.efi";

class CoreBootTest : public ::testing::Test {
protected:
  void SetUp() override {
    struct stat Info;
    // The application comes from a separate build, so its absence skips the test rather than
    // failing it. Skipping in SetUp also keeps the test body from running.
    if (stat(kCoreTestApp, &Info) != 0) GTEST_SKIP() << "no " << kCoreTestApp << " (build the firmware tree)";
    Request.Seed = 42;
    Request.Drivers = {{"Sample", kSampleDriver}};
    Request.Applications = {{"CoreTestApp", kCoreTestApp}};
  }
  // Has to be called before RunBoot, since it writes straight into the store the boot will read.
  // The data is the bare characters without a terminator, so "reset" is five bytes.
  void SetAction(const std::string &Action) {
    Variable V;
    V.Name = u"CoreTestAppAction";
    V.Guid = kCoreTestAppGuid;
    V.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    V.Data.assign(Action.begin(), Action.end());
    Store.Put(V);
  }
  std::vector<std::string> EventNames(const BootOutcome &Out) {
    std::vector<std::string> Names;
    for (const BootEventRecord &E : Out.Events)
      Names.push_back(E.Name);
    return Names;
  }
  VirtualClock Clock;
  VariableStore Store;
  // Built from Clock, so Clock has to be declared first: members are initialised in declaration
  // order.
  Machine Hardware{Clock};
  BootRequest Request;
};

TEST_F(CoreBootTest, DriversThenBootManagerThenTheApplication) {
  BootOutcome Out = RunBoot(Request, Store, Hardware);
  EXPECT_EQ(Out.End.Kind, BootEndKind::Returned) << Out.End.Detail;
  EXPECT_EQ(Out.DispatchOrder, std::vector<std::string>{"Sample"});
  ASSERT_EQ(Out.Drivers.size(), 1u);
  EXPECT_TRUE(Out.Drivers[0].Loaded);
  EXPECT_EQ(Out.Drivers[0].Status, EFI_SUCCESS);
  ASSERT_EQ(Out.Applications.size(), 1u);
  EXPECT_EQ(Out.Applications[0].Status, EFI_SUCCESS);
  std::vector<std::string> Names = EventNames(Out);
  auto EndOfDxe = std::find(Names.begin(), Names.end(), "EndOfDxe");
  auto ReadyToBoot = std::find(Names.begin(), Names.end(), "ReadyToBoot");
  ASSERT_NE(EndOfDxe, Names.end());
  EXPECT_LT(EndOfDxe, ReadyToBoot);
  EXPECT_NE(Out.Console.find("Sample: boot 1"), std::string::npos) << Out.Console;
  EXPECT_NE(Out.Console.find("CoreTestApp: relocated"), std::string::npos) << Out.Console;
  EXPECT_TRUE(std::any_of(Out.Variables.begin(), Out.Variables.end(),
                          [](const Variable &V) { return V.Name == u"CoreTestAppResult"; }));
  EXPECT_TRUE(Out.Pool.empty());
  // With RTLD_NOLOAD dlopen loads nothing and gives a handle only for a library already resident,
  // so null means the boot dropped its last reference.
  EXPECT_EQ(dlopen(kSampleDriver, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is closed at the end of the boot";

  // A second boot opens the module afresh and sees the count the first left in the store.
  Request.Index = 2;
  BootOutcome Second = RunBoot(Request, Store, Hardware);
  EXPECT_NE(Second.Console.find("Sample: boot 2"), std::string::npos) << Second.Console;
}

TEST_F(CoreBootTest, TheBootManagerTakesBootNextForThisBootOnly) {
  constexpr uint32_t kNvBsRt =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // The order of the cases matters. The first leaves BootCurrent in the store and the second
  // requires it to be gone after the next boot, which agrees with the attributes checked below:
  // they lack the non-volatile bit.
  const struct {
    std::vector<uint8_t> BootNext; // empty: none
    std::vector<uint8_t> BootCurrent;
  } kCases[] = {
      {{0x02, 0x00}, {0x02, 0x00}},
      {{0x02, 0x00, 0x00}, {}}, // malformed: dropped all the same
      {{0x07}, {}},
      {{}, {}},
  };
  for (const auto &Case : kCases) {
    // An empty entry is not stored at all, so the last case boots without a BootNext rather than
    // with an empty one.
    if (!Case.BootNext.empty()) Store.Put({u"BootNext", gEfiGlobalVariableGuid, kNvBsRt, Case.BootNext});
    BootOutcome Out = RunBoot(Request, Store, Hardware);
    EXPECT_EQ(Store.Find(u"BootNext", gEfiGlobalVariableGuid), nullptr);
    const Variable *Current = Store.Find(u"BootCurrent", gEfiGlobalVariableGuid);
    if (Case.BootCurrent.empty()) {
      EXPECT_EQ(Current, nullptr);
      continue;
    }
    ASSERT_NE(Current, nullptr);
    EXPECT_EQ(Current->Data, Case.BootCurrent);
    EXPECT_EQ(Current->Attributes, uint32_t(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
    // Before ReadyToBoot: the Sample driver's handler writes after the boot manager did.
    auto Index = [&](const std::u16string &Name) {
      auto Found = std::find_if(Out.VariablesWritten.begin(), Out.VariablesWritten.end(),
                                [&](const VariableWrite &W) { return W.Name == Name; });
      // The result is a position in the write log; a name that was never written gives the length
      // of the log.
      return Found - Out.VariablesWritten.begin();
    };
    EXPECT_LT(Index(u"BootNext"), Index(u"SampleReadyToBoot"));
    // Together with the check above this fixes the order BootCurrent, BootNext, SampleReadyToBoot.
    EXPECT_LT(Index(u"BootCurrent"), Index(u"BootNext"));
  }
}

TEST_F(CoreBootTest, PlatformDriversRunFirstWhateverTheSeedAndTheCallerSeesTheEnd) {
  Request.PlatformDrivers = {{"QvPlatformServices", QV_BUILD_DIR "/drivers/QvPlatformServices.so"}};
  Request.Drivers.push_back({"Missing", "/nonexistent/Missing.so"});
  size_t Handles = 0;
  // Nothing else sets Handles, so a nonzero count shows that RunBoot called Report with handles
  // listed in the outcome.
  Request.Report = [&](BootOutcome &Out) { Handles = Out.Handles.size(); };
  for (uint64_t Seed = 0; Seed < 4; ++Seed) {
    Request.Seed = Seed;
    BootOutcome Out = RunBoot(Request, Store, Hardware);
    // The platform driver, Sample and Missing: a driver whose file cannot be opened still takes a
    // place in the dispatch order.
    ASSERT_EQ(Out.DispatchOrder.size(), 3u);
    EXPECT_EQ(Out.DispatchOrder[0], "QvPlatformServices");
    EXPECT_EQ(Out.Drivers[0].Name, "QvPlatformServices");
    EXPECT_EQ(Out.Drivers[0].Status, EFI_SUCCESS);
    EXPECT_GT(Handles, 0u);
  }
}

TEST_F(CoreBootTest, AResetFromTheApplicationEndsTheBoot) {
  SetAction("reset");
  BootOutcome Out = RunBoot(Request, Store, Hardware);
  EXPECT_EQ(Out.End.Kind, BootEndKind::ResetWarm);
  // The application does not return from its reset, yet its result entry has to exist and be
  // marked as loaded.
  EXPECT_TRUE(Out.Applications[0].Loaded);
}

TEST_F(CoreBootTest, AMissingDriverIsReportedAndTheBootGoesOn) {
  Request.Drivers.push_back({"Missing", "/nonexistent/Missing.so"});
  BootOutcome Out = RunBoot(Request, Store, Hardware);
  EXPECT_EQ(Out.End.Kind, BootEndKind::Returned);
  ASSERT_EQ(Out.Drivers.size(), 2u);
  // Looks drivers up by name because the seed decides their order.
  for (const DriverResult &R : Out.Drivers) {
    EXPECT_EQ(R.Loaded, R.Name == "Sample") << R.Name;
    if (R.Name == "Missing") {
      EXPECT_EQ(R.Status, EFI_NOT_FOUND);
      EXPECT_FALSE(R.Error.empty());
    }
  }
  EXPECT_EQ(Out.Applications[0].Status, EFI_SUCCESS);

  // The same seed and index give the same order.
  BootOutcome Again = RunBoot(Request, Store, Hardware);
  EXPECT_EQ(Again.DispatchOrder, Out.DispatchOrder);
}

TEST_F(CoreBootTest, AnApplicationWaitingForAKeyMeetsTheBootManagerWatchdog) {
  SetAction("wait");
  uint64_t Start = Clock.NowNs;
  BootOutcome Out = RunBoot(Request, Store, Hardware);
  EXPECT_EQ(Out.End.Kind, BootEndKind::ResetCold);
  // 300 seconds at 1,000,000,000 ns each, passed on the virtual clock, so the test does not really
  // wait. The comparison is exact: nothing else in the boot may move the clock.
  EXPECT_EQ(Clock.NowNs - Start, 300ull * 1000000000ull);
  std::vector<std::string> Names = EventNames(Out);
  EXPECT_EQ(Names.back(), "Watchdog");
}

TEST_F(CoreBootTest, ALeakingApplicationIsNamedInThePoolReport) {
  SetAction("leak");
  BootOutcome Out = RunBoot(Request, Store, Hardware);
  // The first test expects an empty report from the same driver and application, so the single
  // entry here comes from the leak action alone.
  ASSERT_EQ(Out.Pool.size(), 1u);
  EXPECT_EQ(Out.Pool[0].Image, "CoreTestApp");
  EXPECT_EQ(Out.Pool[0].Kind, "leak");
}

} // namespace
} // namespace qv::host
