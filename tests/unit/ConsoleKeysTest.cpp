// The scripted keyboard: keys arrive on the virtual clock, wake WaitForEvent, come out of
// ReadKeyStroke(Ex) in order, run key notifies, and a wait after the last key is still a hang.
#include <vector>

#include "CoreFixture.h"
#include "console/Console.h"

namespace qv::host::test {
namespace {

// Plays scripted keys into the console and checks when they arrive and what programs see of them.
// Type hands a script to StartConsole; Stall, a wait or repeated polling then moves the virtual
// clock, and keys whose time has come are queued, signal the wait events and run matching
// notifies. ReadKeyStroke and ReadKeyStrokeEx take from the same queue, so a key read through one
// is gone for the other. Script delays and Stall count microseconds, while the clock counts
// nanoseconds.
constexpr uint64_t kUs = 1000;

// Global because a key notify is a plain function with no context argument. SetUp empties it, or
// one test's keys would show up in the next.
std::vector<EFI_KEY_DATA> gNotified;

EFI_STATUS EFIAPI RecordKey(const EFI_KEY_DATA *Key) {
  gNotified.push_back(*Key);
  return EFI_SUCCESS;
}

class ConsoleKeysTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gNotified.clear();
    ASSERT_EQ(Bs->HandleProtocol(St->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::Guid,
                                 reinterpret_cast<VOID **>(&Ex)),
              EFI_SUCCESS);
  }
  // Each delay counts from the key before it, so delays of 1000, 500 and 0 put keys at 1000, 1500
  // and 1500 microseconds. Nothing is typed until this is called.
  void Type(const std::vector<ScriptedKey> &Keys) { StartConsole(*C, Keys, ""); }
  UINTN Wait(EFI_EVENT Event) {
    UINTN Index = 99;
    // A failed wait is recorded but does not stop the test. When the wait hangs under RunGuarded,
    // control does not come back here at all.
    EXPECT_EQ(Bs->WaitForEvent(1, &Event, &Index), EFI_SUCCESS);
    return Index;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = nullptr;
};

TEST_F(ConsoleKeysTest, KeysArriveOnTheVirtualClockAndWakeTheWaitInOrder) {
  Type({{1000, SCAN_NULL, u'a', 0, 0},
        {500, SCAN_F2, 0, EFI_LEFT_SHIFT_PRESSED, 0},
        {0, SCAN_NULL, u'\r', 0, EFI_CAPS_LOCK_ACTIVE}});
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY) << "nothing before its time";

  Wait(St->ConIn->WaitForKey);
  // The wait takes the clock exactly to the key's time, even though the keyboard was already
  // polled once before it.
  EXPECT_EQ(Clock.NowNs, 1000 * kUs);
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);

  // The second and third keys arrive together: the Ex wait sees them, and they come out in order
  // with their states.
  Wait(Ex->WaitForKeyEx);
  EXPECT_EQ(Clock.NowNs, 1500 * kUs);
  EFI_KEY_DATA Data{};
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_F2);
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  // One of the two keys has been read, and the event of the plain protocol still reports the
  // other: both protocols describe one queue.
  EXPECT_EQ(Bs->CheckEvent(St->ConIn->WaitForKey), EFI_SUCCESS) << "a key still waits";
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'\r');
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
  EXPECT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_NOT_READY);

  std::optional<BootEnd> End = C->RunGuarded([&] { Wait(St->ConIn->WaitForKey); });
  ASSERT_TRUE(End.has_value()) << "no key is left to wake the machine";
  EXPECT_EQ(End->Kind, BootEndKind::Hung);
}

TEST_F(ConsoleKeysTest, AKeyWaitsAmongOtherEventsUntilItsTime) {
  Type({{2000, SCAN_ESC, 0, 0, 0}});
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 10 * 1000), EFI_SUCCESS); // 1 ms
  EFI_EVENT Events[] = {St->ConIn->WaitForKey, Timer};
  UINTN Index = 99;
  ASSERT_EQ(Bs->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u) << "the timer comes first";
  // The timer was set to fire once and the first wait used up its signal, so only the key can end
  // this one.
  ASSERT_EQ(Bs->WaitForEvent(2, Events, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  // Waiting for the timer did not delay the key: it arrives 2000 microseconds after the start, not
  // after the 1 ms already spent.
  EXPECT_EQ(Clock.NowNs, 2000 * kUs);
}

TEST_F(ConsoleKeysTest, KeyNotifyRunsForMatchingKeysWhenTheyArrive) {
  // A shift state without the valid bit matches whatever modifiers are held; CtrlY below, with the
  // bit set, needs left control.
  const EFI_KEY_DATA AnyY{{SCAN_NULL, u'y'}, {0, 0}};
  const EFI_KEY_DATA CtrlY{{SCAN_NULL, u'y'}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}};
  VOID *Any = nullptr, *Ctrl = nullptr, *Again = nullptr;
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &AnyY, RecordKey, &Any), EFI_SUCCESS);
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &CtrlY, RecordKey, &Ctrl), EFI_SUCCESS);
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &AnyY, RecordKey, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Any) << "the same registration twice is one";
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, &AnyY, nullptr, &Again), EFI_INVALID_PARAMETER);

  // The keys arrive at 100, 200, 300 and 1300 microseconds, so Stall(300) reaches the third and
  // leaves the last for the second Stall.
  Type({{100, SCAN_NULL, u'x', 0, 0},
        {100, SCAN_NULL, u'y', 0, 0},
        {100, SCAN_NULL, u'y', EFI_LEFT_CONTROL_PRESSED, 0},
        {1000, SCAN_NULL, u'y', 0, 0}});
  ASSERT_EQ(Bs->Stall(300), EFI_SUCCESS);
  ASSERT_EQ(gNotified.size(), 3u) << "plain y once, ctrl-y for both registrations";
  EXPECT_EQ(gNotified[0].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(gNotified[1].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);

  // Any and Again are one handle, so this single call ends both registrations and a second one
  // finds nothing. Only the control-y registration remains.
  ASSERT_EQ(Ex->UnregisterKeyNotify(Ex, Any), EFI_SUCCESS);
  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, Any), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs->Stall(1000), EFI_SUCCESS);
  EXPECT_EQ(gNotified.size(), 3u) << "unregistered, and the last y has no control";

  // Notified keys still wait to be read.
  EFI_INPUT_KEY Key{};
  std::u16string Read;
  // Ends because the script has run out and all four keys are already queued.
  while (St->ConIn->ReadKeyStroke(St->ConIn, &Key) == EFI_SUCCESS)
    Read += Key.UnicodeChar;
  EXPECT_EQ(Read, u"xyyy");
}

TEST_F(ConsoleKeysTest, ResetDropsWaitingKeysAndStateGovernsPartialKeys) {
  Type({{10, SCAN_NULL, u'a', 0, 0},
        {0, SCAN_NULL, 0, EFI_LEFT_SHIFT_PRESSED, 0},
        {1000, SCAN_NULL, u'b', 0, 0},
        {1000, SCAN_NULL, 0, EFI_LEFT_ALT_PRESSED, 0},
        {0, SCAN_NULL, u'c', 0, 0}});
  // Takes the clock past the first two entries, both due at 10 microseconds, and stops well short
  // of the b at 1010.
  ASSERT_EQ(Bs->Stall(100), EFI_SUCCESS);
  ASSERT_EQ(St->ConIn->Reset(St->ConIn, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(St->ConIn->WaitForKey), EFI_NOT_READY) << "reset took the signal with the keys";

  Wait(St->ConIn->WaitForKey);
  EFI_KEY_DATA Data{};
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'b') << "the script goes on after a reset";

  // Asking for exposed partial keys without the valid bit is refused, so the setting takes effect
  // only with both bits.
  const EFI_KEY_TOGGLE_STATE NotValid = EFI_KEY_STATE_EXPOSED;
  EXPECT_EQ(Ex->SetState(Ex, &NotValid), EFI_UNSUPPORTED);
  const EFI_KEY_TOGGLE_STATE Exposed = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
  ASSERT_EQ(Ex->SetState(Ex, &Exposed), EFI_SUCCESS);
  // The alt press and the c are both due at 2010 microseconds and come out in script order, the
  // press as a key of its own with character 0.
  Wait(Ex->WaitForKeyEx);
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, 0) << "exposed: the alt press alone is a key";
  EXPECT_EQ(Data.KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED);
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'c');
}

TEST_F(ConsoleKeysTest, PollingAnEmptyKeyboardLetsTimePass) {
  Type({{5000, SCAN_NULL, u'q', 0, 0}});
  EFI_INPUT_KEY Key{};
  int Polls = 0;
  // Each empty read has to advance the virtual clock, or this loop would never end.
  while (St->ConIn->ReadKeyStroke(St->ConIn, &Key) == EFI_NOT_READY)
    ++Polls;
  EXPECT_EQ(Key.UnicodeChar, u'q');
  // Polling moves in steps that need not land on the key's time, so the clock may be past it,
  // unlike after a wait.
  EXPECT_GE(Clock.NowNs, 5000 * kUs);
  EXPECT_GT(Polls, 0);
}

} // namespace
} // namespace qv::host::test
