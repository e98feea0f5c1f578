// The kit's EndOfDxe helper in the emulated core: a driver loaded before EndOfDxe gets the group
// signal, one loaded after it (the DXE SMM ready-to-lock protocol is there, as on OVMF when driver
// options run) gets its handler run at once, and the group is never signalled again for it.
#include <gtest/gtest.h>

#include "KitCoreFixture.h"
#include "kit/EndOfDxe.h"
#include "kit/Globals.h"

namespace qv::host::test {
namespace {

struct HANDLER_RUNS {
  int Count = 0;
  EFI_TPL Tpl = 0;
};

// Does not close its event, so a second signal of the group would show.
VOID EFIAPI CountRun(EFI_EVENT, VOID *Context) {
  auto *Runs = static_cast<HANDLER_RUNS *>(Context);
  ++Runs->Count;
  Runs->Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Runs->Tpl);
}

class EndOfDxeTest : public KitCoreFixture {
protected:
  void PassEndOfDxe() {
    C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
    Install(nullptr, gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
  }
};

TEST_F(EndOfDxeTest, BeforeEndOfDxeTheHandlerWaitsForTheGroup) {
  HANDLER_RUNS Runs;
  EventOwner Event;
  EXPECT_FALSE(EndOfDxeHasPassed());
  ASSERT_EQ(RegisterEndOfDxeHandler(CountRun, &Runs, &Event), EFI_SUCCESS);
  EXPECT_EQ(Runs.Count, 0);
  PassEndOfDxe();
  EXPECT_TRUE(EndOfDxeHasPassed());
  EXPECT_EQ(Runs.Count, 1);
  EXPECT_EQ(Runs.Tpl, TPL_CALLBACK);
}

TEST_F(EndOfDxeTest, AfterEndOfDxeTheHandlerRunsOnceAtOnceAndTheGroupStaysQuiet) {
  PassEndOfDxe();
  HANDLER_RUNS Group;
  EFI_EVENT Listener = nullptr;
  ASSERT_EQ(
      Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, &Group, &gEfiEndOfDxeEventGroupGuid, &Listener),
      EFI_SUCCESS);
  HANDLER_RUNS Runs;
  EventOwner Event;
  ASSERT_EQ(RegisterEndOfDxeHandler(CountRun, &Runs, &Event), EFI_SUCCESS);
  EXPECT_EQ(Runs.Count, 1);
  EXPECT_EQ(Runs.Tpl, TPL_CALLBACK);
  EXPECT_EQ(Group.Count, 0) << "the platform's own listeners must not see EndOfDxe twice";
  // A platform that signals the group once more does not reach the late handler: it is no member.
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(Runs.Count, 1);
  EXPECT_EQ(Group.Count, 1);
}

// From a TPL_CALLBACK caller (an entry point that holds its TPL up, another notify) the late run
// comes when the TPL drops, after whatever the caller does before that.
TEST_F(EndOfDxeTest, ALateRunWaitsUntilTheCallersTplDrops) {
  PassEndOfDxe();
  HANDLER_RUNS Runs;
  EventOwner Event;
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(RegisterEndOfDxeHandler(CountRun, &Runs, &Event), EFI_SUCCESS);
  EXPECT_EQ(Runs.Count, 0);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Runs.Count, 1);
}

TEST_F(EndOfDxeTest, NullArgumentsAndMissingBootServicesAreRefused) {
  HANDLER_RUNS Runs;
  EventOwner Event;
  EXPECT_EQ(RegisterEndOfDxeHandler(nullptr, &Runs, &Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEndOfDxeHandler(CountRun, &Runs, nullptr), EFI_INVALID_PARAMETER);
  KitInitialize(nullptr, nullptr);
  EXPECT_EQ(RegisterEndOfDxeHandler(CountRun, &Runs, &Event), EFI_NOT_READY);
  EXPECT_FALSE(Event);
}

} // namespace
} // namespace qv::host::test
