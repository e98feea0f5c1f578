// The test OS loader on the emulated core: its marker line and run variable, and each seeded action
// (a status with exit data, a reset, a stall the watchdog does or does not end, BootNext and reset).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../loader/TestLoaderAction.h"
#include "BootOrderRecords.h"
#include "CoreDevicePaths.h"
#include "CoreFixture.h"
#include "core/Boot.h"

namespace qv::host {
namespace {

// Boots a prebuilt loader image on the emulated firmware and judges it by what the boot leaves
// behind: how it ended, the console and log, the variables and the virtual clock. The first
// fixture seeds BootNext and at most one action variable per boot, then hands the store and the
// machine to RunBoot. The action variable's name ends in the option number, which has to agree
// with that boot's BootCurrent. The second fixture calls the image services directly on a core
// configured with trusted file names. Both skip when the binary has not been built.
const char *const kLoader = QV_FW_DIR "/apps/QvTestLoader.efi";
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint64_t kSecondNs = 1000000000ull;

// The text follows the fixed struct as bare UTF-16 units with no terminator, so u"no kernel" adds
// 18 bytes and its length follows from the size of the variable.
std::vector<uint8_t> ActionBytes(uint32_t Kind, uint32_t Argument, uint64_t Status, const std::u16string &Text = u"") {
  QV_TEST_LOADER_ACTION Action = {Kind, Argument, Status};
  std::vector<uint8_t> Bytes(sizeof(Action) + Text.size() * sizeof(char16_t));
  std::memcpy(Bytes.data(), &Action, sizeof(Action));
  if (!Text.empty()) std::memcpy(Bytes.data() + sizeof(Action), Text.data(), Text.size() * sizeof(char16_t));
  return Bytes;
}

class TestLoaderTest : public ::testing::Test {
protected:
  // A skip raised in SetUp keeps the test body from running, so a tree without the firmware build
  // reports skips instead of failures.
  void SetUp() override {
    struct stat Info;
    if (stat(kLoader, &Info) != 0) GTEST_SKIP() << "no " << kLoader << " (build the firmware tree)";
    Request.Applications = {{"QvTestLoader", kLoader}};
  }
  // The emulator's own boot manager turns BootNext into BootCurrent for the boot.
  BootOutcome Boot(uint16_t Current, const std::u16string &ActionName, const std::vector<uint8_t> &Action) {
    // BootNext is a 16-bit number stored low byte first: option 3 becomes {0x03, 0x00}. It is
    // seeded on each call because a boot manager uses it up for a single boot.
    Store.Put({u"BootNext", gEfiGlobalVariableGuid, kNvBsRt, {uint8_t(Current), uint8_t(Current >> 8)}});
    if (!ActionName.empty()) Store.Put({ActionName, gQvVendorGuid, kNvBsRt, Action});
    return RunBoot(Request, Store, Hardware);
  }
  // Must stay ahead of Hardware, whose initializer takes the clock, since members are constructed
  // in declaration order. Clock, store and machine carry over between Boot calls within one test.
  VirtualClock Clock;
  VariableStore Store;
  Machine Hardware{Clock};
  BootRequest Request;
};

// Option 3 boots while the sole action is seeded for option 4. Had the loader taken that record,
// the image would have returned EFI_LOAD_ERROR instead of shutting down.
TEST_F(TestLoaderTest, MarksItsStartAndShutsDownWithoutAnActionForItsBootCurrent) {
  // An action seeded for another option is not this run's.
  BootOutcome Out = Boot(3, u"QvTestLoaderAction0004", ActionBytes(QvLoaderReturn, 0, EFI_LOAD_ERROR));
  EXPECT_EQ(Out.End.Kind, BootEndKind::ResetShutdown) << Out.End.Detail;
  const std::string Marker = "QvTestLoader: BootCurrent 0003 LoadOptionsSize 0 Path ";
  EXPECT_NE(Out.Console.find(Marker), std::string::npos) << Out.Console;
  auto Run = std::find_if(Out.Variables.begin(), Out.Variables.end(),
                          [](const Variable &V) { return V.Name == u"QvTestLoaderRun" && V.Guid == gQvVendorGuid; });
  ASSERT_NE(Run, Out.Variables.end());
  // There is no non-volatile bit, so the run variable describes this boot and does not outlive a
  // reset.
  EXPECT_EQ(Run->Attributes, uint32_t(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  // The size in bytes is halved to get UTF-16 units. Passing a length keeps the stored terminator
  // in the string, which the check of back() relies on.
  std::u16string Text(reinterpret_cast<const char16_t *>(Run->Data.data()), Run->Data.size() / 2);
  ASSERT_FALSE(Text.empty());
  EXPECT_EQ(Text.back(), u'\0');
  // A search with rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Text.rfind(u"QvTestLoader: BootCurrent 0003 LoadOptionsSize 0 Path ", 0), 0u);
}

// The cases run in sequence on one store and one clock. The stalls lie on both sides of the
// watchdog: 250 s ends in a normal return, while 400 s is cut short by a cold reset after at least
// 300 s. The 8-byte record is smaller than the 16 bytes of the action's fields and has to be
// treated like no action, hence the shutdown.
TEST_F(TestLoaderTest, DoesWhatTheSeededActionAsks) {
  const struct {
    const char *What;
    std::vector<uint8_t> Action;
    BootEndKind End;
    uint64_t AppStatus;  // for a returning image
    const char *ExitLog; // expected in the log, or null
    uint64_t MinSeconds; // virtual time the run took at least
  } kCases[] = {
      {"return with exit data", ActionBytes(QvLoaderReturn, 0, EFI_LOAD_ERROR, u"no kernel"), BootEndKind::Returned,
       EFI_LOAD_ERROR, "exit data: no kernel", 0},
      {"return without exit data", ActionBytes(QvLoaderReturn, 0, EFI_SUCCESS), BootEndKind::Returned, EFI_SUCCESS,
       nullptr, 0},
      {"warm reset", ActionBytes(QvLoaderReset, EfiResetWarm, EFI_SUCCESS), BootEndKind::ResetWarm, 0, nullptr, 0},
      {"stall below the watchdog", ActionBytes(QvLoaderStall, 250, EFI_SUCCESS), BootEndKind::Returned, EFI_SUCCESS,
       nullptr, 250},
      {"stall past the watchdog", ActionBytes(QvLoaderStall, 400, EFI_SUCCESS), BootEndKind::ResetCold, 0, nullptr,
       300},
      {"short record", std::vector<uint8_t>(8, 1), BootEndKind::ResetShutdown, 0, nullptr, 0},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.What);
    // The clock keeps running from case to case, so each case measures its own span.
    uint64_t Start = Clock.NowNs;
    BootOutcome Out = Boot(3, u"QvTestLoaderAction0003", Case.Action);
    EXPECT_EQ(Out.End.Kind, Case.End) << Out.End.Detail;
    EXPECT_GE(Clock.NowNs - Start, Case.MinSeconds * kSecondNs);
    if (Case.End == BootEndKind::Returned) {
      EXPECT_EQ(Out.Applications[0].Status, Case.AppStatus);
      // The null test comes first so that find never gets a null pointer. With no text expected,
      // both sides of the comparison below are false.
      bool Logged = std::any_of(Out.Log.begin(), Out.Log.end(), [&](const std::string &Line) {
        return Case.ExitLog != nullptr && Line.find(Case.ExitLog) != std::string::npos;
      });
      EXPECT_EQ(Logged, Case.ExitLog != nullptr);
      // Exit never returns to the image: what it read must be freed before.
      EXPECT_TRUE(Out.Pool.empty());
    }
  }
}

// Boot seeds BootNext with 3, so finding 4 afterwards shows that the loader's own write reached
// the store and survived the reset.
TEST_F(TestLoaderTest, SetsBootNextAndResets) {
  BootOutcome Out = Boot(3, u"QvTestLoaderAction0003", ActionBytes(QvLoaderBootNextReset, 4, EFI_SUCCESS));
  EXPECT_EQ(Out.End.Kind, BootEndKind::ResetCold);
  const Variable *Next = Store.Find(u"BootNext", gEfiGlobalVariableGuid);
  ASSERT_NE(Next, nullptr);
  EXPECT_EQ(Next->Data, (std::vector<uint8_t>{0x04, 0x00}));
  EXPECT_EQ(Next->Attributes, kNvBsRt);
}

// Secure Boot: only the trusted file names authenticate; the others get a handle that cannot be
// started, and it counts as loaded but not started until it is unloaded.
class SecureBootLoadTest : public test::CoreFixture {
protected:
  // The image comes from memory and File merely supplies its device path, so the same bytes can be
  // offered under different names. MakeCore must have run and Loader must be filled first.
  EFI_STATUS Load(const char16_t *File, EFI_HANDLE *Image) {
    std::vector<uint8_t> Path = test::PathBuilder().File(File).End();
    return Bs->LoadImage(FALSE, C->CoreImageHandle(), test::AsPath(Path), Loader.data(), Loader.size(), Image);
  }
  std::vector<uint8_t> Loader;
};

TEST_F(SecureBootLoadTest, AnUntrustedImageGetsAHandleThatCannotStart) {
  struct stat Info;
  if (stat(kLoader, &Info) != 0) GTEST_SKIP() << "no " << kLoader << " (build the firmware tree)";
  std::ifstream File(kLoader, std::ios::binary);
  Loader.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  CoreConfig Config = BaseConfig();
  Config.SecureBootTrusted = std::vector<std::string>{"bootmgfw.efi"};
  MakeCore(Config);

  EFI_HANDLE Refused = nullptr;
  // A security violation still hands out a handle, unlike other load errors, and the caller has to
  // unload it.
  ASSERT_EQ(Load(u"\\EFI\\BOOT\\BOOTX64.EFI", &Refused), EFI_SECURITY_VIOLATION);
  ASSERT_NE(Refused, nullptr);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Refused, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Refused, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  // The list holds the bare file name, without the directories of the device path.
  EXPECT_EQ(C->ImagesNotStarted(), std::vector<std::string>{"BOOTX64.EFI"});
  EXPECT_EQ(Bs->UnloadImage(Refused), EFI_SUCCESS);
  EXPECT_TRUE(C->ImagesNotStarted().empty());

  EFI_HANDLE Trusted = nullptr;
  EXPECT_EQ(Load(u"\\EFI\\Microsoft\\Boot\\BOOTMGFW.EFI", &Trusted), EFI_SUCCESS) << "names match in any case";
  EXPECT_EQ(Bs->UnloadImage(Trusted), EFI_SUCCESS);
}

} // namespace
} // namespace qv::host
