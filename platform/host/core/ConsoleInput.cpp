// The scripted keyboard: keys arriving on the virtual clock, the key buffer, key notifies, and the
// EFIAPI shims of Simple Text Input and Input Ex.
#include "console/ConsoleInput.h"

#include <vector>

#include "core/Core.h"

namespace qv::host {

namespace {

// A read that finds no key costs virtual time, so a program polling ReadKeyStroke in a loop lets the
// next key arrive, or runs into the boot's time limit, instead of spinning at one instant.
constexpr uint64_t kEmptyReadCostNs = 100 * 1000;

ConsoleInput *InputOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return BoundProtocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ConsoleInput>::From(This);
}

ConsoleInput *InputOf(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  return BoundProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, ConsoleInput>::From(This);
}

EFI_STATUS EFIAPI SimpleReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  ConsoleInput *In = InputOf(This);
  return In == nullptr ? EFI_INVALID_PARAMETER : In->Reset();
}

// Reads into a local, so *Key is untouched when no key is there. Passing false makes ReadKey
// discard partial keys, which this protocol has no way to describe.
EFI_STATUS EFIAPI SimpleReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  ConsoleInput *In = InputOf(This);
  if (In == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Data{};
  EFI_STATUS Status = In->ReadKey(Data, false);
  if (!EFI_ERROR(Status)) *Key = Data.Key;
  return Status;
}

EFI_STATUS EFIAPI ExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  ConsoleInput *In = InputOf(This);
  return In == nullptr ? EFI_INVALID_PARAMETER : In->Reset();
}

// Passing true lets partial keys through, provided SetState has asked for them with
// EFI_KEY_STATE_EXPOSED.
EFI_STATUS EFIAPI ExReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  ConsoleInput *In = InputOf(This);
  if (In == nullptr || KeyData == nullptr) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Data{};
  EFI_STATUS Status = In->ReadKey(Data, true);
  if (!EFI_ERROR(Status)) *KeyData = Data;
  return Status;
}

EFI_STATUS EFIAPI ExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, const EFI_KEY_TOGGLE_STATE *State) {
  ConsoleInput *In = InputOf(This);
  if (In == nullptr || State == nullptr) return EFI_INVALID_PARAMETER;
  return In->SetState(*State);
}

EFI_STATUS EFIAPI ExRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, const EFI_KEY_DATA *KeyData,
                                      EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  ConsoleInput *In = InputOf(This);
  if (In == nullptr || KeyData == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  return In->RegisterNotify(*KeyData, Function, Handle);
}

EFI_STATUS EFIAPI ExUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  ConsoleInput *In = InputOf(This);
  if (In == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  return In->UnregisterNotify(Handle);
}

// Exact equality, shift and toggle state included, used to recognise a repeated registration.
// KeyMatches is the looser test for key presses.
bool SameKey(const EFI_KEY_DATA &A, const EFI_KEY_DATA &B) {
  return A.Key.ScanCode == B.Key.ScanCode && A.Key.UnicodeChar == B.Key.UnicodeChar &&
         A.KeyState.KeyShiftState == B.KeyState.KeyShiftState && A.KeyState.KeyToggleState == B.KeyState.KeyToggleState;
}

// Neither a scan code nor a character: a press of modifier or toggle keys alone.
bool IsPartial(const EFI_KEY_DATA &Key) { return Key.Key.ScanCode == SCAN_NULL && Key.Key.UnicodeChar == CHAR_NULL; }

} // namespace

// A registered state counts only if its valid bit is set. A registration for 'a' with
// KeyShiftState 0 fires whatever shift keys are held, while one with just EFI_SHIFT_STATE_VALID
// fires only when none are. Pressed keys carry both valid bits, set in Start and Type.
bool KeyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed) {
  if (Registered.Key.ScanCode != Pressed.Key.ScanCode || Registered.Key.UnicodeChar != Pressed.Key.UnicodeChar)
    return false;
  const EFI_KEY_STATE &R = Registered.KeyState, &P = Pressed.KeyState;
  if ((R.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 && R.KeyShiftState != P.KeyShiftState) return false;
  if ((R.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 && R.KeyToggleState != P.KeyToggleState) return false;
  return true;
}

// Must run before Start, which needs mCore and the arrival timer. Self is what leads the shims
// from the protocol pointer back to this object. The two wait events have no notify function:
// UpdateWaitEvents sets their state directly.
void ConsoleInput::Install(Core &C) {
  mCore = &C;
  mSimple.Self = mEx.Self = this;
  (void)C.CreateEvent(0, 0, nullptr, nullptr, nullptr, &mSimple.Interface.WaitForKey);
  (void)C.CreateEvent(0, 0, nullptr, nullptr, nullptr, &mEx.Interface.WaitForKeyEx);
  (void)C.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnArrival, this, nullptr, &mArrivalTimer);
  mSimple.Interface.Reset = SimpleReset;
  mSimple.Interface.ReadKeyStroke = SimpleReadKeyStroke;
  mEx.Interface.Reset = ExReset;
  mEx.Interface.ReadKeyStrokeEx = ExReadKeyStroke;
  mEx.Interface.SetState = ExSetState;
  mEx.Interface.RegisterKeyNotify = ExRegisterKeyNotify;
  mEx.Interface.UnregisterKeyNotify = ExUnregisterKeyNotify;
}

// Turns the relative delays into absolute times: delays of 500 and 200 us arrive 500 and 700 us
// from now. The queue is thus in time order, and Arrive relies on that when it looks only at the
// front.
void ConsoleInput::Start(std::span<const ScriptedKey> Keys) {
  uint64_t At = mCore->Clock().NowNs;
  for (const ScriptedKey &K : Keys) {
    At += K.DelayUs * 1000;
    EFI_KEY_DATA Data{{K.ScanCode, K.UnicodeChar},
                      {EFI_SHIFT_STATE_VALID | K.ShiftState,
                       static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | K.ToggleState)}};
    mScript.push_back({At, Data});
  }
  ArmForNextKey();
}

// Puts keys in the buffer at once, without the script or the clock. EFI_KEY_STATE_EXPOSED is
// removed because it is a reader's setting kept in mToggle, not a lock state of the key.
void ConsoleInput::Type(std::span<const ScriptedKey> Keys) {
  for (const ScriptedKey &K : Keys) {
    EFI_KEY_DATA Key{{K.ScanCode, K.UnicodeChar},
                     {EFI_SHIFT_STATE_VALID | K.ShiftState,
                      static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | K.ToggleState | mToggle)}};
    Key.KeyState.KeyToggleState &= ~EFI_KEY_STATE_EXPOSED;
    mBuffer.push_back(Key);
    RunNotifies(Key);
  }
  UpdateWaitEvents();
}

// Arms the one-shot timer for the front key only; Arrive calls this again for the next. A wait of
// 150 ns becomes (150 + 99) / 100 = 2 units, or 200 ns, and a key already due gets 0.
void ConsoleInput::ArmForNextKey() {
  if (mScript.empty()) return;
  uint64_t Now = mCore->Clock().NowNs;
  uint64_t Wait = mScript.front().ArrivalNs > Now ? mScript.front().ArrivalNs - Now : 0;
  // SetTimer counts in 100 ns: round up so a key never arrives early.
  (void)mCore->SetTimer(mArrivalTimer, TimerRelative, (Wait + 99) / 100);
}

VOID EFIAPI ConsoleInput::OnArrival(EFI_EVENT, VOID *Context) { static_cast<ConsoleInput *>(Context)->Arrive(); }

// One timer signal may deliver several keys, as the clock can have moved past more than one
// arrival time. The toggle state is merged in here rather than in Start, so a SetState call
// affects the keys still to come.
void ConsoleInput::Arrive() {
  uint64_t Now = mCore->Clock().NowNs;
  while (!mScript.empty() && mScript.front().ArrivalNs <= Now) {
    EFI_KEY_DATA Key = mScript.front().Key;
    Key.KeyState.KeyToggleState |= mToggle & ~EFI_KEY_STATE_EXPOSED;
    // The key leaves the script and enters the buffer before the notifies run, so a notify
    // function that reads the keyboard finds it there.
    mScript.pop_front();
    mBuffer.push_back(Key);
    RunNotifies(Key);
  }
  UpdateWaitEvents();
  ArmForNextKey();
}

// Key refers to the caller's local copy, not to the buffer element, so it stays valid even if a
// notify function reads or resets the buffer. The return values are ignored and the key stays
// buffered for the readers.
void ConsoleInput::RunNotifies(const EFI_KEY_DATA &Key) {
  // Collected first: a notify function may unregister itself or another.
  std::vector<EFI_KEY_NOTIFY_FUNCTION> Due;
  for (const Notify &N : mNotifies) {
    if (KeyMatches(N.Key, Key)) Due.push_back(N.Function);
  }
  for (EFI_KEY_NOTIFY_FUNCTION Function : Due)
    (void)Function(&Key);
}

// The events mirror the buffer: signaled as long as a key waits, not once per key. Code that
// changes mBuffer has to call this afterwards, or waiters see an outdated state.
void ConsoleInput::UpdateWaitEvents() {
  for (EFI_EVENT Event : {mSimple.Interface.WaitForKey, mEx.Interface.WaitForKeyEx}) {
    if (EventRecord *E = mCore->FindEvent(Event)) E->Signaled = !mBuffer.empty();
  }
}

// Drops only the keys already buffered. Scripted keys yet to arrive, the toggle state and the
// registered notifies remain.
EFI_STATUS ConsoleInput::Reset() {
  mBuffer.clear();
  UpdateWaitEvents();
  return EFI_SUCCESS;
}

// Both protocols share one buffer, so a key read through one is gone for the other. Partial keys
// at the front are thrown away unless an Ex reader has exposed them; behind a full key they wait
// until they reach the front.
EFI_STATUS ConsoleInput::ReadKey(EFI_KEY_DATA &Key, bool Ex) {
  bool KeepPartial = Ex && (mToggle & EFI_KEY_STATE_EXPOSED) != 0;
  while (!mBuffer.empty() && IsPartial(mBuffer.front()) && !KeepPartial)
    mBuffer.pop_front();
  if (mBuffer.empty()) {
    // Needed here too, as the loop above may have emptied the buffer. If the clock advance lets a
    // key arrive, this call still returns EFI_NOT_READY and the next read gets the key.
    UpdateWaitEvents();
    if (mCore->BootServicesActive()) mCore->AdvanceClock(kEmptyReadCostNs);
    return EFI_NOT_READY;
  }
  Key = mBuffer.front();
  mBuffer.pop_front();
  UpdateWaitEvents();
  return EFI_SUCCESS;
}

// Replaces the whole state rather than adding bits, so a later call without EFI_KEY_STATE_EXPOSED
// hides partial keys again.
EFI_STATUS ConsoleInput::SetState(EFI_KEY_TOGGLE_STATE State) {
  if ((State & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  mToggle = State;
  return EFI_SUCCESS;
}

// The handle is the address of the list entry, so mNotifies must keep its elements in place while
// others come and go. Registering the same function for the same key again returns the first
// handle, and one unregister then removes it.
EFI_STATUS ConsoleInput::RegisterNotify(const EFI_KEY_DATA &Key, EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  for (Notify &N : mNotifies) {
    if (N.Function == Function && SameKey(N.Key, Key)) {
      *Handle = &N;
      return EFI_SUCCESS;
    }
  }
  mNotifies.push_back({Key, Function});
  *Handle = &mNotifies.back();
  return EFI_SUCCESS;
}

// The handle is only compared with the entries' addresses, never dereferenced, so an unknown one
// ends in EFI_INVALID_PARAMETER.
EFI_STATUS ConsoleInput::UnregisterNotify(VOID *Handle) {
  for (auto It = mNotifies.begin(); It != mNotifies.end(); ++It) {
    if (&*It != Handle) continue;
    mNotifies.erase(It);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace qv::host
