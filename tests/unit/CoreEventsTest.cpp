// Events, TPLs, timers and the watchdog of the emulated core, on the virtual clock.
#include <gtest/gtest.h>

#include "CoreFixture.h"

namespace qv::host::test {
namespace {

// Drives events, priority levels, timers and the watchdog through the boot services table, with
// time passing on a virtual clock. Events made by NotifyEvent run Record, which adds the Probe's
// number to gRan and the priority it ran at to gRanAt, so tests read order and level from these
// two lists. They are shared by the tests, and SetUp empties them. Calls expected to end the boot
// run inside RunGuarded, which returns how it ended.
std::vector<int> gRan;
std::vector<EFI_TPL> gRanAt;

// Reaches Record as a raw pointer, so a Probe has to stay in place for as long as its event can
// still fire.
struct Probe {
  int Id;
  EFI_BOOT_SERVICES *Bs;
};

VOID EFIAPI Record(EFI_EVENT, VOID *Context) {
  auto *P = static_cast<Probe *>(Context);
  gRan.push_back(P->Id);
  // Boot services have no call to read the priority, but a raise returns the old one. The highest
  // level is used because a raise to it is valid from wherever the notify runs.
  EFI_TPL Now = P->Bs->RaiseTPL(TPL_HIGH_LEVEL);
  P->Bs->RestoreTPL(Now);
  gRanAt.push_back(Now);
}

class CoreEventsTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gRan.clear();
    gRanAt.clear();
  }
  EFI_EVENT NotifyEvent(UINT32 Type, EFI_TPL Tpl, Probe &P) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Bs->CreateEvent(Type, Tpl, Record, &P, &E), EFI_SUCCESS);
    return E;
  }
};

struct DispatchCase {
  const char *Name;
  EFI_TPL RaiseTo;
  std::vector<EFI_TPL> Signals; // one event per entry, at that notify TPL, signalled in order
  // Both lists hold indices into Signals. AfterRestore is the whole run so far, not just what the
  // restore added.
  std::vector<int> BeforeRestore;
  std::vector<int> AfterRestore;
};

TEST_F(CoreEventsTest, NotifiesRunHighestTplFirstAndFifoWithinATpl) {
  // In the third case the level is TPL_CALLBACK: event 0 waits because its level is not above the
  // current one, event 1 at TPL_NOTIFY runs at once, and event 2 waits behind 0. The restore then
  // runs 0 and 2, giving 1, 0, 2.
  const DispatchCase Cases[] = {
      {"at application each runs at once",
       TPL_APPLICATION,
       {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK},
       {0, 1, 2},
       {0, 1, 2}},
      {"at high level all wait",
       TPL_HIGH_LEVEL,
       {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY},
       {},
       {1, 3, 0, 2}},
      {"at callback only notify runs", TPL_CALLBACK, {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK}, {1}, {1, 0, 2}},
      {"at notify both wait", TPL_NOTIFY, {TPL_NOTIFY, TPL_CALLBACK}, {}, {0, 1}},
  };
  for (const DispatchCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gRan.clear();
    gRanAt.clear();
    // Filled completely before the first event is created, since growing the vector could move the
    // probes whose addresses the events keep.
    std::vector<Probe> Probes;
    for (size_t I = 0; I < Case.Signals.size(); ++I)
      Probes.push_back({static_cast<int>(I), Bs});
    std::vector<EFI_EVENT> Events;
    for (size_t I = 0; I < Case.Signals.size(); ++I) {
      Events.push_back(NotifyEvent(EVT_NOTIFY_SIGNAL, Case.Signals[I], Probes[I]));
    }
    // At TPL_APPLICATION nothing is raised, so each notify has to run from inside SignalEvent
    // itself.
    EFI_TPL Old = Case.RaiseTo > TPL_APPLICATION ? Bs->RaiseTPL(Case.RaiseTo) : TPL_APPLICATION;
    for (EFI_EVENT E : Events)
      ASSERT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
    EXPECT_EQ(gRan, Case.BeforeRestore);
    if (Case.RaiseTo > TPL_APPLICATION) Bs->RestoreTPL(Old);
    EXPECT_EQ(gRan, Case.AfterRestore);
    for (size_t I = 0; I < gRan.size(); ++I)
      EXPECT_EQ(gRanAt[I], Case.Signals[gRan[I]]) << "notify runs at its TPL";
    // Closed before the probes they point to go out of scope.
    for (EFI_EVENT E : Events)
      Bs->CloseEvent(E);
  }
}

TEST_F(CoreEventsTest, SignalWhileQueuedNotifiesOnceAndAgainAfterwards) {
  Probe P{7, Bs};
  EFI_EVENT E = NotifyEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  // Above the event's own level the notify cannot run, so the second signal finds it still queued
  // and adds nothing.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->SignalEvent(E);
  Bs->SignalEvent(E);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(gRan, std::vector<int>{7});
  Bs->SignalEvent(E);
  EXPECT_EQ(gRan, (std::vector<int>{7, 7}));
}

TEST_F(CoreEventsTest, CreateEventTypeRules) {
  struct Case {
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    const EFI_GUID *Group;
    EFI_STATUS Expected;
  };
  // A notify type needs a function and a level above TPL_APPLICATION, up to and including
  // TPL_HIGH_LEVEL, and the two notify types exclude each other. With no notify type the level is
  // not checked, so zero passes. The old exit-boot-services type is accepted only without a group.
  const Case Cases[] = {
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_WAIT, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
      {0, 0, false, nullptr, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, &kTestGroup, EFI_SUCCESS},
      {EVT_RUNTIME, 0, false, nullptr, EFI_INVALID_PARAMETER},
      {0x12345678, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &gEfiEventExitBootServicesGuid, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
  };
  Probe P{0, Bs};
  for (const Case &T : Cases) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ(Bs->CreateEventEx(T.Type, T.Tpl, T.WithNotify ? Record : nullptr, &P, T.Group, &E), T.Expected)
        << std::hex << T.Type << " at TPL " << std::dec << T.Tpl;
  }
  EXPECT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreEventsTest, SignallingOneGroupMemberSignalsAllAndIsRecorded) {
  Probe A{1, Bs}, B{2, Bs}, Outside{3, Bs};
  EFI_EVENT Ea, Eb, Eo;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &A, &kTestGroup, &Ea), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &B, &kTestGroup, &Eb), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &Outside, &gEfiEndOfDxeEventGroupGuid, &Eo),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->SignalEvent(Eb), EFI_SUCCESS);
  // Signalling the second member also runs the first, and creation order decides: both share a
  // level, so A comes before B.
  EXPECT_EQ(gRan, (std::vector<int>{1, 2}));
  Bs->SignalEvent(Eo);
  // One record for each signalled group, not for each member. A group the core does not know by
  // name is recorded as its GUID text.
  ASSERT_EQ(C->Events.size(), 2u);
  EXPECT_EQ(C->Events[0].Name, GuidText(kTestGroup));
  EXPECT_EQ(C->Events[1].Name, "EndOfDxe");
}

TEST_F(CoreEventsTest, CheckEventConsumesTheSignalAndPollsWaitNotifies) {
  EFI_EVENT Plain, SignalType, Waiting;
  Probe P{0, Bs};
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &P, &SignalType), EFI_SUCCESS);
  // An event that runs its notify when signalled cannot be polled.
  EXPECT_EQ(Bs->CheckEvent(SignalType), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_NOT_READY);
  Bs->SignalEvent(Plain);
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_NOT_READY);

  // A wait notify that signals its event on the third poll, as a polled device would.
  static int Polls;
  // The notify has to convert to a plain function pointer and so cannot capture; the counter is
  // static and is reset here in case the test runs more than once in a process.
  Polls = 0;
  auto SignalOnThird = [](EFI_EVENT Event, VOID *Context) EFIAPI {
    if (++Polls == 3) static_cast<EFI_BOOT_SERVICES *>(Context)->SignalEvent(Event);
  };
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalOnThird, Bs, &Waiting), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Waiting), EFI_NOT_READY);
  EXPECT_EQ(Bs->CheckEvent(Waiting), EFI_NOT_READY);
  // CheckEvent runs the wait notify and then looks at the event again, so the signal made by the
  // third poll is seen by that same call.
  EXPECT_EQ(Bs->CheckEvent(Waiting), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseEvent(Plain), EFI_SUCCESS);
  EXPECT_EQ(Bs->SignalEvent(Plain), EFI_INVALID_PARAMETER);
}

TEST_F(CoreEventsTest, RaiseOrRestoreTheWrongWayIsLoggedAndIgnored) {
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  // A raise to a lower level returns the current level and leaves it alone.
  EXPECT_EQ(Bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(C->CurrentTpl(), TPL_NOTIFY);
  Bs->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(C->CurrentTpl(), TPL_NOTIFY);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(C->CurrentTpl(), TPL_APPLICATION);
  // One line for each of the two wrong calls; the valid raise and restore log nothing.
  EXPECT_EQ(C->LogLines.size(), 2u);
}

TEST_F(CoreEventsTest, PeriodicTimerFiresOnStallAndWaitsForTheTpl) {
  Probe P{5, Bs};
  EFI_EVENT Timer = NotifyEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerPeriodic, 100000), EFI_SUCCESS); // 10 ms
  // Timers count in units of 100 ns and Stall in microseconds: a 10 ms period within 35 ms expires
  // at 10, 20 and 30 ms.
  ASSERT_EQ(Bs->Stall(35000), EFI_SUCCESS);
  EXPECT_EQ(gRan.size(), 3u);
  EXPECT_EQ(Clock.NowNs, 35000000u);

  // Fired at TPL_CALLBACK the timer only signals; its notify runs once the TPL drops below.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  // From 35 to 45 ms the timer expires once, at 40 ms, which makes the fourth run after the
  // restore.
  Bs->Stall(10000);
  EXPECT_EQ(gRan.size(), 3u);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(gRan.size(), 4u);

  ASSERT_EQ(Bs->SetTimer(Timer, TimerCancel, 0), EFI_SUCCESS);
  Bs->Stall(100000);
  EXPECT_EQ(gRan.size(), 4u);
  EFI_EVENT Plain;
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Plain);
  EXPECT_EQ(Bs->SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(CoreEventsTest, WaitForEventAdvancesTheClockToTheNextTimer) {
  EFI_EVENT Never, Timer;
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Never);
  Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 10000000), EFI_SUCCESS); // 1 s
  EFI_EVENT List[] = {Never, Timer};
  UINTN Index = 99;
  // The first event can never be signalled, so the wait moves the clock straight to the timer,
  // 10,000,000 units of 100 ns or one second, and reports its position in the list.
  ASSERT_EQ(Bs->WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Clock.NowNs, 1000000000u);

  Probe P{0, Bs};
  EFI_EVENT SignalType = NotifyEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, P);
  EFI_EVENT Bad[] = {Never, SignalType};
  EXPECT_EQ(Bs->WaitForEvent(2, Bad, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  // Waiting is allowed only at TPL_APPLICATION.
  EXPECT_EQ(Bs->WaitForEvent(1, List, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL(Old);
}

TEST_F(CoreEventsTest, WaitingOnWhatNothingCanSignalEndsTheBootAsHung) {
  EFI_EVENT Never;
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Never);
  // The wait does not return, so RunGuarded is what brings control back to the test. No timer is
  // armed, which leaves the core no later moment to move the clock to.
  std::optional<BootEnd> End = C->RunGuarded([&] {
    UINTN Index;
    Bs->WaitForEvent(1, &Never, &Index);
  });
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Kind, BootEndKind::Hung);
  EXPECT_NE(End->Detail.find("nothing can signal"), std::string::npos);
}

TEST_F(CoreEventsTest, WatchdogExpiryEndsTheBoot) {
  ASSERT_EQ(Bs->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(C->RunGuarded([&] { Bs->Stall(4000000); }));
  // Four seconds have already passed, so the five-second limit falls inside this stall; the clock
  // stops at 5 s and does not reach 6 s.
  std::optional<BootEnd> End = C->RunGuarded([&] { Bs->Stall(2000000); });
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Kind, BootEndKind::ResetCold);
  EXPECT_EQ(End->Detail, "watchdog code 0x10000");
  EXPECT_EQ(Clock.NowNs, 5000000000u);
  // The arming itself is recorded first.
  ASSERT_EQ(C->Events.size(), 2u);
  EXPECT_EQ(C->Events[0].Name, "SetWatchdogTimer");
  EXPECT_EQ(C->Events[0].Detail, "5");
  EXPECT_EQ(C->Events[1].Name, "Watchdog");
  EXPECT_EQ(C->Events[1].TimeUs, 5000000u);

  // Disarmed, the same wait passes.
  Bs->SetWatchdogTimer(5, 0x10000, 0, nullptr);
  // A timeout of zero disarms the watchdog.
  Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  EXPECT_FALSE(C->RunGuarded([&] { Bs->Stall(10000000); }));
}

class CoreTimeLimitTest : public CoreEventsTest {
protected:
  void SetUp() override {
    // Has to be set before the base SetUp, which copies it into the configuration of the new core.
    MaxVirtualNs = 2000000000ull;
    CoreEventsTest::SetUp();
  }
};

TEST_F(CoreTimeLimitTest, PassingTheVirtualTimeLimitIsAHang) {
  EFI_EVENT Never, Tick;
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Never);
  Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Tick);
  // The timer expires every 0.1 s, so there is always a next moment to advance to and the wait is
  // not cut short as hopeless. Only the 2 s limit can end it.
  Bs->SetTimer(Tick, TimerPeriodic, 1000000);
  std::optional<BootEnd> End = C->RunGuarded([&] {
    UINTN Index;
    Bs->WaitForEvent(1, &Never, &Index);
  });
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Kind, BootEndKind::Hung);
  EXPECT_NE(End->Detail.find("virtual time"), std::string::npos);
}

TEST_F(CoreEventsTest, MonotonicCountIncreases) {
  UINT64 A = 0, B = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&A), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&B), EFI_SUCCESS);
  EXPECT_GT(B, A);
  EXPECT_EQ(Bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace qv::host::test
