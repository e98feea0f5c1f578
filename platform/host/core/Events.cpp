// Events, task priority levels, timers and the watchdog on the virtual clock. Notifications wait in
// one FIFO per TPL and run, highest TPL first, whenever the TPL drops below theirs; timer expiry acts
// as the timer interrupt would: it signals, and the notify runs once the TPL allows.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/Core.h"

namespace qv::host {

namespace {

// A periodic timer of period 0 fires on every tick of the emulated timer interrupt.
constexpr uint64_t kTimerTickNs = 10 * 1000 * 1000;
// An event with a wait notify may be polled into the signalled state; WaitForEvent lets this much
// virtual time pass between polls.
constexpr uint64_t kWaitPollNs = 10 * 1000 * 1000;
// A CheckEvent that finds nothing costs time, so a busy poll on a timer event ends.
constexpr uint64_t kCheckEventCostNs = 100 * 1000;

// Types are compared as whole values, not bit by bit: EVT_NOTIFY_WAIT with EVT_NOTIFY_SIGNAL is
// not listed and is refused, as is EVT_RUNTIME alone. Type 0 is a plain event without a notify.
constexpr UINT32 kValidTypes[] = {
    0,
    EVT_TIMER,
    EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
    EVT_RUNTIME | EVT_NOTIFY_SIGNAL,
    EVT_RUNTIME | EVT_TIMER | EVT_NOTIFY_SIGNAL,
};

bool ValidType(UINT32 Type) {
  return std::find(std::begin(kValidTypes), std::end(kValidTypes), Type) != std::end(kValidTypes);
}

// Saturates instead of wrapping: 10,000,000 units become 1,000,000,000 ns (one second), and a
// product that would not fit becomes UINT64_MAX.
uint64_t Units100NsToNs(UINT64 Units) { return Units > UINT64_MAX / 100 ? UINT64_MAX : Units * 100; }

// The service returns a TPL and no status, so a missing core can only be answered with a plausible
// level.
EFI_TPL EFIAPI RaiseTplShim(EFI_TPL NewTpl) {
  Core *C = ServiceCore();
  return C != nullptr ? C->RaiseTpl(NewTpl) : TPL_APPLICATION;
}

VOID EFIAPI RestoreTplShim(EFI_TPL OldTpl) {
  if (Core *C = ServiceCore()) C->RestoreTpl(OldTpl);
}

EFI_STATUS EFIAPI CreateEventShim(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                  EFI_EVENT *Event) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->CreateEvent(Type, NotifyTpl, Notify, Context, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventExShim(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                    const EFI_GUID *Group, EFI_EVENT *Event) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->CreateEvent(Type, NotifyTpl, Notify, Context, Group, Event);
}

EFI_STATUS EFIAPI SetTimerShim(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventShim(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  // Read before the wait, so the record names the level at which the wait was asked for.
  EFI_TPL Tpl = C->CurrentTpl();
  EFI_STATUS Status = C->WaitForEvent(Count, Events, Index);
  // A wait above TPL_APPLICATION is a caller's fault a tester must see, not only its status.
  if (Status == EFI_UNSUPPORTED && Tpl != TPL_APPLICATION)
    C->RecordEvent("WaitForEventRefused", "TPL " + std::to_string(Tpl));
  return Status;
}

EFI_STATUS EFIAPI SignalEventShim(EFI_EVENT Event) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  // A group signalled by image code is part of the boot's record; the core's own milestones are
  // recorded where it signals them.
  if (EventRecord *E = C->FindEvent(Event); E != nullptr && E->Group) C->RecordEvent(EventGroupName(*E->Group), "");
  return C->SignalEvent(Event);
}

EFI_STATUS EFIAPI CloseEventShim(EFI_EVENT Event) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->CloseEvent(Event);
}

EFI_STATUS EFIAPI CheckEventShim(EFI_EVENT Event) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->CheckEvent(Event);
}

EFI_STATUS EFIAPI StallShim(UINTN Microseconds) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->Stall(Microseconds);
}

EFI_STATUS EFIAPI SetWatchdogTimerShim(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  // An image's arming ("300") and disarming ("0") are part of the boot's record.
  C->RecordEvent("SetWatchdogTimer", std::to_string(Timeout));
  return C->SetWatchdogTimer(Timeout, Code, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextMonotonicCountShim(UINT64 *Count) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->GetNextMonotonicCount(Count);
}

struct GroupName {
  const EFI_GUID *Guid;
  const char *Name;
};

const GroupName kGroupNames[] = {
    {&gEfiEndOfDxeEventGroupGuid, "EndOfDxe"},
    {&gEfiEventReadyToBootGuid, "ReadyToBoot"},
    {&gEfiEventExitBootServicesGuid, "ExitBootServices"},
    {&gEfiEventVirtualAddressChangeGuid, "VirtualAddressChange"},
    {&gEfiEventMemoryMapChangeGuid, "MemoryMapChange"},
};

} // namespace

// A group outside the table is still recorded, under the text of its GUID.
std::string EventGroupName(const EFI_GUID &Group) {
  for (const GroupName &G : kGroupNames) {
    if (*G.Guid == Group) return G.Name;
  }
  return GuidText(Group);
}

void FillEventServices(EFI_BOOT_SERVICES &Bs) {
  Bs.RaiseTPL = RaiseTplShim;
  Bs.RestoreTPL = RestoreTplShim;
  Bs.CreateEvent = CreateEventShim;
  Bs.CreateEventEx = CreateEventExShim;
  Bs.SetTimer = SetTimerShim;
  Bs.WaitForEvent = WaitForEventShim;
  Bs.SignalEvent = SignalEventShim;
  Bs.CloseEvent = CloseEventShim;
  Bs.CheckEvent = CheckEventShim;
  Bs.Stall = StallShim;
  Bs.SetWatchdogTimer = SetWatchdogTimerShim;
  Bs.GetNextMonotonicCount = GetNextMonotonicCountShim;
}

// Raising to the current level is allowed. Nothing is dispatched here, since a higher TPL cannot
// make a waiting notify runnable.
EFI_TPL Core::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = mTpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    Log("RaiseTPL(" + std::to_string(NewTpl) + ") at TPL " + std::to_string(Old) + ": not a raise; TPL unchanged");
    return Old;
  }
  mTpl = NewTpl;
  return Old;
}

// Pending notifies above the new level run before this returns: going from TPL 16 to 4 runs those
// queued at 8 and 16. Restoring the current level is accepted and dispatches too.
void Core::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > mTpl) {
    Log("RestoreTPL(" + std::to_string(OldTpl) + ") at TPL " + std::to_string(mTpl) + ": not a restore; TPL unchanged");
    return;
  }
  mTpl = OldTpl;
  DispatchNotifies();
}

// The handle is only a key for the lookup and is not dereferenced, so a closed or made-up one
// yields null.
EventRecord *Core::FindEvent(EFI_EVENT Event) const {
  auto Found = mEvents.find(Event);
  return Found == mEvents.end() ? nullptr : Found->second.get();
}

// The handle given out is the record's own address. Records live on the heap, so it stays the same
// while the containers change.
EFI_STATUS Core::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                             const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Event == nullptr || !ValidType(Type)) return EFI_INVALID_PARAMETER;
  // These two types bring their own group, filled in below, so the caller may not name another.
  bool ImpliedGroup = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (Group != nullptr && ImpliedGroup) return EFI_INVALID_PARAMETER;
  // The two implied-group types contain EVT_NOTIFY_SIGNAL and therefore need a notify as well.
  // TPL_APPLICATION is refused because DispatchNotifies runs only levels above the current one, so
  // such a notify would never run.
  if ((Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    if (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto E = std::make_unique<EventRecord>();
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  E->Notify = Notify;
  E->Context = const_cast<VOID *>(Context);
  E->Serial = mEventSerial++;
  if (Group != nullptr) E->Group = *Group;
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) E->Group = gEfiEventExitBootServicesGuid;
  if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) E->Group = gEfiEventVirtualAddressChangeGuid;
  EFI_EVENT Handle = E.get();
  // Must come before the move, after which E.get() is null. This list keeps creation order, which
  // SignalGroup and the tie-break between timers rely on.
  mEventOrder.push_back(E.get());
  mEvents[Handle] = std::move(E);
  *Event = Handle;
  return EFI_SUCCESS;
}

// Queued keeps an event in its FIFO at most once, which lets DispatchNotifies clear the flag after
// a single pop.
void Core::QueueNotify(EventRecord &E) {
  if (E.Queued || E.Notify == nullptr) return;
  E.Queued = true;
  mNotifyQueue[E.NotifyTpl].push_back(&E);
}

// Signalling a signalled event does nothing, so two signals before a notify has run give one call.
// An event without EVT_NOTIFY_SIGNAL just keeps the flag until CheckEvent or WaitForEvent takes
// it.
void Core::SignalOne(EventRecord &E) {
  if (E.Signaled) return;
  E.Signaled = true;
  if ((E.Type & EVT_NOTIFY_SIGNAL) != 0) QueueNotify(E);
}

// The queues are searched from the top again after each notify, since it may have queued something
// at a higher level. A notify can call back into this method through the services; the inner call
// then runs only what lies above the notify's own TPL.
void Core::DispatchNotifies() {
  for (;;) {
    EFI_TPL Level = TPL_HIGH_LEVEL;
    // Stops at mTpl itself, so a notify queued at level 8 does not run while the TPL is 8.
    while (Level > mTpl && mNotifyQueue[Level].empty())
      --Level;
    if (Level <= mTpl) return;
    EventRecord *E = mNotifyQueue[Level].front();
    mNotifyQueue[Level].pop_front();
    // Cleared before the call, so the notify can signal its own event and have it queued again.
    E->Queued = false;
    // A signal notification consumes the signal: the next SignalEvent queues it again.
    if ((E->Type & EVT_NOTIFY_SIGNAL) != 0) E->Signaled = false;
    EFI_TPL Saved = mTpl;
    mTpl = Level;
    E->Notify(E, E->Context);
    // Puts the old level back even if the notify returned with another one.
    mTpl = Saved;
  }
}

// All members are signalled before any notify runs: a notify may create or close events, which
// would change mEventOrder during the walk.
void Core::SignalGroup(const EFI_GUID &Group) {
  for (EventRecord *E : mEventOrder) {
    if (E->Group && *E->Group == Group) SignalOne(*E);
  }
  DispatchNotifies();
}

EFI_STATUS Core::SignalEvent(EFI_EVENT Event) {
  EventRecord *E = FindEvent(Event);
  if (E == nullptr) return EFI_INVALID_PARAMETER;
  // Signalling one member signals the whole group, the member included.
  if (E->Group) {
    SignalGroup(*E->Group);
    return EFI_SUCCESS;
  }
  SignalOne(*E);
  DispatchNotifies();
  return EFI_SUCCESS;
}

// After this the handle is unknown to FindEvent, and the event is gone from the notify queue, the
// protocol registrations and the timer scan.
EFI_STATUS Core::CloseEvent(EFI_EVENT Event) {
  auto Found = mEvents.find(Event);
  if (Found == mEvents.end()) return EFI_INVALID_PARAMETER;
  EventRecord *E = Found->second.get();
  // An entry left in the queue would still have its notify called after the close.
  if (E->Queued) {
    auto &Queue = mNotifyQueue[E->NotifyTpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), E), Queue.end());
  }
  mRegistrations.remove_if([E](const std::unique_ptr<NotifyRegistration> &R) { return R->Event == E; });
  mEventOrder.erase(std::remove(mEventOrder.begin(), mEventOrder.end(), E), mEventOrder.end());
  E->TimerArmed = false;
  // Kept until the core goes away so the address never names a new event.
  mClosedEvents.push_back(std::move(Found->second));
  // The iterator is still valid here: the move above emptied the pointer but not the map node.
  mEvents.erase(Found);
  return EFI_SUCCESS;
}

// Taking the signal clears it, so one signal answers one successful check. EVT_NOTIFY_SIGNAL
// events are refused, because their signal is consumed by the notify.
EFI_STATUS Core::CheckEvent(EFI_EVENT Event) {
  EventRecord *E = FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  auto Take = [E] {
    if (!E->Signaled) return false;
    E->Signaled = false;
    return true;
  };
  if (Take()) return EFI_SUCCESS;
  // The wait notify gets its chance to signal the event. It runs at once only if its TPL is above
  // the current one; otherwise it stays queued and the answer is EFI_NOT_READY.
  if ((E->Type & EVT_NOTIFY_WAIT) != 0) {
    QueueNotify(*E);
    DispatchNotifies();
    if (Take()) return EFI_SUCCESS;
  }
  // The clock moves after the test, so a timer that expires here is seen by the next check.
  AdvanceClock(kCheckEventCostNs);
  return EFI_NOT_READY;
}

// Returns with the signal of one event taken and its position in Index; a bad event also reports
// its position. Idle time is skipped by moving the virtual clock, not by sleeping.
EFI_STATUS Core::WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  if (Count == 0 || Events == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  if (mTpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    bool Pollable = false;
    // Events are tried in array order, so the lowest index wins when several are signalled.
    for (UINTN I = 0; I < Count; ++I) {
      EventRecord *E = FindEvent(Events[I]);
      if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
        *Index = I;
        return EFI_INVALID_PARAMETER;
      }
      if (E->Signaled) {
        E->Signaled = false;
        *Index = I;
        return EFI_SUCCESS;
      }
      if ((E->Type & EVT_NOTIFY_WAIT) != 0) {
        Pollable = true;
        QueueNotify(*E);
        DispatchNotifies();
        if (E->Signaled) {
          E->Signaled = false;
          *Index = I;
          return EFI_SUCCESS;
        }
      }
    }
    // The next deadline may belong to an event that is not in the list, since its notify can
    // signal one that is. A deadline already reached gives an advance of 0, which still fires it.
    std::optional<uint64_t> Next = NextDeadline();
    if (Next) {
      AdvanceClock(*Next > Clock().NowNs ? *Next - Clock().NowNs : 0);
    } else if (Pollable) {
      AdvanceClock(kWaitPollNs);
    } else {
      char Detail[128];
      std::snprintf(
          Detail, sizeof(Detail),
          "WaitForEvent on %llu event(s) that nothing can signal: no timer is armed and none has a wait notify",
          static_cast<unsigned long long>(Count));
      EndBoot({BootEndKind::Hung, 0, Detail});
    }
  }
}

// The watchdog counts as a deadline, so while it is armed a wait on dead events runs on to its
// expiry instead of being reported as hung.
std::optional<uint64_t> Core::NextDeadline() const {
  std::optional<uint64_t> Next = mWatchdogDeadline;
  for (const EventRecord *E : mEventOrder) {
    if (E->TimerArmed && (!Next || E->DeadlineNs < *Next)) Next = E->DeadlineNs;
  }
  return Next;
}

// Time is measured from the start of the boot, and reaching the limit exactly is still allowed.
void Core::CheckTimeLimit() {
  if (Clock().NowNs - mBootStartNs <= mConfig.MaxVirtualNs) return;
  char Detail[96];
  std::snprintf(Detail, sizeof(Detail), "virtual time passed the limit of %" PRIu64 " s",
                static_cast<uint64_t>(mConfig.MaxVirtualNs / 1000000000ull));
  EndBoot({BootEndKind::Hung, 0, Detail});
}

void Core::FireDueTimers() {
  uint64_t Now = Clock().NowNs;
  // Checked before the timers, so the watchdog wins over a timer due at the same instant.
  if (mWatchdogDeadline && *mWatchdogDeadline <= Now) {
    mWatchdogDeadline.reset();
    char Detail[64];
    std::snprintf(Detail, sizeof(Detail), "watchdog code 0x%" PRIX64, static_cast<uint64_t>(mWatchdogCode));
    RecordEvent("Watchdog", Detail);
    // An expired watchdog resets the platform: a cold reset, with the expiry recorded before it.
    EndBoot({BootEndKind::ResetCold, 0, Detail});
  }
  // Signal first, in deadline then creation order, and only then run the notifies: a notify may
  // close or re-arm any timer.
  for (;;) {
    EventRecord *Due = nullptr;
    for (EventRecord *E : mEventOrder) {
      // The strict comparison keeps the earlier created event when two deadlines are equal.
      if (E->TimerArmed && E->DeadlineNs <= Now && (Due == nullptr || E->DeadlineNs < Due->DeadlineNs)) Due = E;
    }
    if (Due == nullptr) break;
    // Ticks that were missed collapse into one signal. With deadline 100, period 10 and time 135,
    // the next step gives 110, which is past, so the deadline becomes 145. Being later than Now,
    // it is not picked again in this loop.
    if (Due->PeriodNs != 0) {
      Due->DeadlineNs += Due->PeriodNs;
      if (Due->DeadlineNs <= Now) Due->DeadlineNs = Now + Due->PeriodNs;
    } else {
      Due->TimerArmed = false;
    }
    SignalOne(*Due);
  }
  DispatchNotifies();
}

// Walks from deadline to deadline, so each notify sees the clock at its own expiry and not at the
// end of the interval. Advancing by 50 with timers at 20 and 30 stops at 20, at 30 and then at 50.
void Core::AdvanceClock(uint64_t Ns) {
  uint64_t Target = Clock().NowNs + Ns;
  for (;;) {
    // Asked anew in each pass, because the notifies just run may have armed or cancelled timers.
    std::optional<uint64_t> Next = NextDeadline();
    if (!Next || *Next > Target) break;
    if (*Next > Clock().NowNs) Clock().NowNs = *Next;
    CheckTimeLimit();
    FireDueTimers();
  }
  // A notify may have stalled past Target already; the clock must not go backwards.
  if (Target > Clock().NowNs) Clock().NowNs = Target;
  CheckTimeLimit();
}

// Any earlier setting is dropped first, so re-arming replaces it. A signal already given stays:
// cancelling stops later expiries only.
EFI_STATUS Core::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EventRecord *E = FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0 || Type > TimerRelative) return EFI_INVALID_PARAMETER;
  E->TimerArmed = false;
  if (Type == TimerCancel) return EFI_SUCCESS;
  uint64_t Delay = Units100NsToNs(TriggerTime);
  // A relative delay of 0 stays 0 and is due at once, but a period of 0 would leave the event
  // one-shot, since PeriodNs 0 means no repeat.
  if (Type == TimerPeriodic && Delay == 0) Delay = kTimerTickNs;
  E->PeriodNs = Type == TimerPeriodic ? Delay : 0;
  uint64_t Now = Clock().NowNs;
  // Saturates, so a huge delay lies at the end of time instead of wrapping into the past.
  E->DeadlineNs = Delay > UINT64_MAX - Now ? UINT64_MAX : Now + Delay;
  E->TimerArmed = true;
  return EFI_SUCCESS;
}

// Timers that fall due during the stall fire inside it. 50 microseconds become 50,000 ns; a value
// whose product would overflow is replaced by half the range, leaving room to add the current
// time.
EFI_STATUS Core::Stall(UINTN Microseconds) {
  AdvanceClock(Microseconds > UINT64_MAX / 1000 ? UINT64_MAX / 2 : Microseconds * 1000);
  return EFI_SUCCESS;
}

// A new call replaces the running deadline, and a timeout of 0 disarms it. The code is kept for
// the record that FireDueTimers writes on expiry.
EFI_STATUS Core::SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, const CHAR16 *Data) {
  if (Timeout == 0) {
    mWatchdogDeadline.reset();
    return EFI_SUCCESS;
  }
  uint64_t Ns = Timeout > UINT64_MAX / 1000000000ull ? UINT64_MAX / 2 : Timeout * 1000000000ull;
  mWatchdogDeadline = Clock().NowNs + Ns;
  mWatchdogCode = Code;
  return EFI_SUCCESS;
}

// Hands out the value before the increment, so successive calls differ by one.
EFI_STATUS Core::GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = mMonotonic++;
  return EFI_SUCCESS;
}

} // namespace qv::host
