// A small fake of the boot and runtime services for kit tests: malloc-backed pool, events with TPL
// dispatch, a protocol database with notify registrations, and a variable map. Only the services
// the kit calls are filled in; the real emulated core lives in platform/host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/Globals.h"
#include "uefi/Uefi.h"

namespace kitfake {

// A pointer to this is the EFI_EVENT that the kit holds. It belongs to the fake's Events set and
// is deleted when the event is closed.
struct Event {
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Notify;
  VOID *Context;
};

// Its address is the key that RegisterProtocolNotify hands out and LocateProtocol later compares
// with.
struct Registration {
  EFI_GUID Protocol;
  Event *Signals;
  std::deque<VOID *> Arrived; // interfaces installed since registration, not yet handed out
};

struct Installed {
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  VOID *Interface;
};

// The services are static functions that find the one live instance through Current(). SystemTable
// points at members of this same object, so it must not be copied, and a second instance would
// take over the first one's calls.
class FakeFirmware {
public:
  // Knobs a test sets: statuses the next calls return, and a hook run before every GetVariable.
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  // A status other than success is returned before the service changes anything, on each call
  // until the test resets it.
  EFI_STATUS RegisterNotifyStatus = EFI_SUCCESS;
  EFI_STATUS InstallStatus = EFI_SUCCESS;
  EFI_STATUS SetVariableStatus = EFI_SUCCESS;
  size_t PoolLimit = SIZE_MAX; // AllocatePool fails once this many allocations are live
  std::function<void()> BeforeGetVariable;

  EFI_TPL CurrentTpl = TPL_APPLICATION;
  std::set<VOID *> Pool;
  std::set<Event *> Events;
  // Held by pointer, so that the addresses used as keys last while the vector grows.
  std::vector<std::unique_ptr<Registration>> Registrations;
  std::vector<Installed> Protocols;
  // In the order signalled, with an event in it at most once.
  std::vector<Event *> Pending;
  std::map<std::pair<std::u16string, std::string>, std::vector<UINT8>> Variables;

  // Zeroed at first; a service that the constructor does not set stays null.
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SYSTEM_TABLE SystemTable{};

  FakeFirmware() {
    Current() = this;
    BootServices.RaiseTPL = RaiseTpl;
    BootServices.RestoreTPL = RestoreTpl;
    BootServices.AllocatePool = AllocatePool;
    BootServices.FreePool = FreePool;
    BootServices.CreateEvent = CreateEvent;
    BootServices.SignalEvent = SignalEvent;
    BootServices.CloseEvent = CloseEvent;
    BootServices.InstallProtocolInterface = InstallProtocolInterface;
    BootServices.UninstallProtocolInterface = UninstallProtocolInterface;
    BootServices.RegisterProtocolNotify = RegisterProtocolNotify;
    BootServices.LocateProtocol = LocateProtocol;
    BootServices.LocateHandleBuffer = LocateHandleBuffer;
    RuntimeServices.GetVariable = GetVariable;
    RuntimeServices.SetVariable = SetVariable;
    SystemTable.BootServices = &BootServices;
    SystemTable.RuntimeServices = &RuntimeServices;
  }
  // Frees what a test left behind, after TearDown has reported it.
  ~FakeFirmware() {
    for (VOID *Buffer : Pool)
      std::free(Buffer);
    for (Event *E : Events)
      delete E;
    Current() = nullptr;
  }

  // The length of 16 is given explicitly because a GUID may contain zero bytes, which would
  // otherwise end the string.
  static std::string Key(const EFI_GUID &Guid) { return std::string(reinterpret_cast<const char *>(&Guid), 16); }
  static std::pair<std::u16string, std::string> VariableKey(const CHAR16 *Name, const EFI_GUID *Guid) {
    return {std::u16string(Name), Key(*Guid)};
  }
  VOID PutVariable(const CHAR16 *Name, const EFI_GUID &Guid, std::vector<UINT8> Data) {
    Variables[VariableKey(Name, &Guid)] = std::move(Data);
  }
  bool HasProtocol(const EFI_GUID &Guid) const {
    return std::any_of(Protocols.begin(), Protocols.end(), [&](const Installed &I) { return I.Protocol == Guid; });
  }

private:
  static FakeFirmware *&Current() {
    static FakeFirmware *Instance = nullptr;
    return Instance;
  }
  static FakeFirmware &F() { return *Current(); }

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    EFI_TPL Old = F().CurrentTpl;
    EXPECT_GE(NewTpl, Old) << "RaiseTPL to a lower level";
    F().CurrentTpl = NewTpl;
    return Old;
  }
  // Lowering the level may let waiting events run, and they run before this returns.
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
    F().CurrentTpl = OldTpl;
    F().Dispatch();
  }
  // Runs the pending events whose level is above the current one, in the order signalled. A notify
  // may signal or close events and so change Pending, so the scan starts over after each run.
  VOID Dispatch() {
    for (bool Ran = true; Ran;) {
      Ran = false;
      for (auto It = Pending.begin(); It != Pending.end(); ++It) {
        // Equal is not enough: a TPL_CALLBACK event signalled at TPL_CALLBACK waits until the
        // level drops.
        if ((*It)->Tpl <= CurrentTpl) continue;
        Event *E = *It;
        // Removed before it runs, so the notify can signal the same event again.
        Pending.erase(It);
        Run(E);
        Ran = true;
        break;
      }
    }
  }
  VOID Run(Event *E) {
    EFI_TPL Old = CurrentTpl;
    // The notify runs at its event's level, so if it signals that event again, the second run
    // waits for the next scan. E is not touched after the call, since the notify may have closed
    // it.
    CurrentTpl = E->Tpl;
    E->Notify(E, E->Context);
    CurrentTpl = Old;
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
    if (F().Pool.size() >= F().PoolLimit) return EFI_OUT_OF_RESOURCES;
    // A request for zero bytes still gets a buffer of its own to free.
    VOID *Memory = std::malloc(Size == 0 ? 1 : Size);
    F().Pool.insert(Memory);
    *Buffer = Memory;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    // A second free of the same buffer ends here too, before it gets to free().
    if (F().Pool.erase(Buffer) == 0) {
      ADD_FAILURE() << "FreePool of a buffer the pool does not own";
      return EFI_INVALID_PARAMETER;
    }
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                       EFI_EVENT *Result) {
    if (F().CreateEventStatus != EFI_SUCCESS) return F().CreateEventStatus;
    EXPECT_EQ(Type, EVT_NOTIFY_SIGNAL);
    Event *E = new Event{Tpl, Notify, Context};
    F().Events.insert(E);
    *Result = E;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Handle) {
    Event *E = static_cast<Event *>(Handle);
    if (F().Events.count(E) == 0) return EFI_INVALID_PARAMETER;
    // Signalling an event that already waits has no further effect.
    if (std::find(F().Pending.begin(), F().Pending.end(), E) == F().Pending.end()) F().Pending.push_back(E);
    F().Dispatch();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Handle) {
    Event *E = static_cast<Event *>(Handle);
    if (F().Events.erase(E) == 0) {
      ADD_FAILURE() << "CloseEvent of an event that is not open";
      return EFI_INVALID_PARAMETER;
    }
    // The event is deleted below, so it has to leave the queue, and the registrations that signal
    // it must go as well.
    auto &Pending = F().Pending;
    Pending.erase(std::remove(Pending.begin(), Pending.end(), E), Pending.end());
    auto &Registrations = F().Registrations;
    Registrations.erase(std::remove_if(Registrations.begin(), Registrations.end(),
                                       [&](const std::unique_ptr<Registration> &R) { return R->Signals == E; }),
                        Registrations.end());
    delete E;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE,
                                                    VOID *Interface) {
    if (F().InstallStatus != EFI_SUCCESS) return F().InstallStatus;
    // Shared by all fakes in the process, so handle values keep rising from one test to the next.
    static UINTN NextHandle = 0x1000;
    if (*Handle == nullptr) *Handle = reinterpret_cast<EFI_HANDLE>(NextHandle++);
    F().Protocols.push_back({*Handle, *Protocol, Interface});
    for (auto &R : F().Registrations) {
      if (R->Protocol != *Protocol) continue;
      // Queued before the signal, because the notify may run inside SignalEvent and ask for it at
      // once.
      R->Arrived.push_back(Interface);
      (void)SignalEvent(R->Signals);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
    auto &Protocols = F().Protocols;
    auto It = std::find_if(Protocols.begin(), Protocols.end(), [&](const Installed &I) {
      return I.Handle == Handle && I.Protocol == *Protocol && I.Interface == Interface;
    });
    if (It == Protocols.end()) return EFI_NOT_FOUND;
    Protocols.erase(It);
    for (auto &R : F().Registrations) {
      if (R->Protocol != *Protocol) continue;
      // An interface that is gone must not be handed out to a notify that has yet to collect it.
      auto Gone = std::find(R->Arrived.begin(), R->Arrived.end(), Interface);
      if (Gone != R->Arrived.end()) R->Arrived.erase(Gone);
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Handle, VOID **Key) {
    if (F().RegisterNotifyStatus != EFI_SUCCESS) return F().RegisterNotifyStatus;
    if (F().Events.count(static_cast<Event *>(Handle)) == 0) return EFI_INVALID_PARAMETER;
    // Interfaces already installed are not queued and the event is not signalled; only later
    // installs count.
    F().Registrations.push_back(std::make_unique<Registration>(Registration{*Protocol, static_cast<Event *>(Handle)}));
    *Key = F().Registrations.back().get();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Key, VOID **Interface) {
    // With a key, each call hands out one newly arrived interface, oldest first, until
    // EFI_NOT_FOUND, and Protocol is not looked at. Without a key the earliest one still installed
    // is returned each time.
    if (Key != nullptr) {
      for (auto &R : F().Registrations) {
        if (R.get() != Key || R->Arrived.empty()) continue;
        *Interface = R->Arrived.front();
        R->Arrived.pop_front();
        return EFI_SUCCESS;
      }
      return EFI_NOT_FOUND;
    }
    for (const Installed &I : F().Protocols) {
      if (I.Protocol != *Protocol) continue;
      *Interface = I.Interface;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *,
                                              UINTN *Count, EFI_HANDLE **Buffer) {
    EXPECT_EQ(Type, ByProtocol);
    std::vector<EFI_HANDLE> Found;
    for (const Installed &I : F().Protocols) {
      if (I.Protocol == *Protocol) Found.push_back(I.Handle);
    }
    if (Found.empty()) return EFI_NOT_FOUND;
    VOID *Memory = nullptr;
    // Goes through the pool, so PoolLimit applies and a caller that does not free the buffer fails
    // the leak check.
    if (AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Memory, Found.data(), Found.size() * sizeof(EFI_HANDLE));
    *Buffer = static_cast<EFI_HANDLE *>(Memory);
    *Count = Found.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *, UINTN *Size, VOID *Data) {
    // Runs before the lookup, so a test can change the variable between the size query and the
    // read.
    if (F().BeforeGetVariable) F().BeforeGetVariable();
    auto It = F().Variables.find(VariableKey(Name, Guid));
    if (It == F().Variables.end()) return EFI_NOT_FOUND;
    if (*Size < It->second.size()) {
      *Size = It->second.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Data, It->second.data(), It->second.size());
    *Size = It->second.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32, UINTN Size, const VOID *Data) {
    if (F().SetVariableStatus != EFI_SUCCESS) return F().SetVariableStatus;
    auto Key = VariableKey(Name, Guid);
    // A size of zero deletes the variable, as in UEFI; deleting one that is not there is an error.
    if (Size == 0) return F().Variables.erase(Key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    F().Variables[Key].assign(Bytes, Bytes + Size);
    return EFI_SUCCESS;
  }
};

} // namespace kitfake

// Installs a fresh fake as the kit's tables for each test, and fails a test that leaks pool or events.
class KitFixture : public ::testing::Test {
protected:
  kitfake::FakeFirmware Fake;

  void SetUp() override { KitInitialize(reinterpret_cast<EFI_HANDLE>(0x1), &Fake.SystemTable); }
  void TearDown() override {
    // Checked before the fixture's own members are destroyed, so a buffer still held by one of
    // them counts as a leak.
    EXPECT_TRUE(Fake.Pool.empty()) << Fake.Pool.size() << " pool buffers leaked";
    EXPECT_TRUE(Fake.Events.empty()) << Fake.Events.size() << " events left open";
    EXPECT_EQ(Fake.CurrentTpl, TPL_APPLICATION);
    // Lets go of the tables before Fake is destroyed.
    KitInitialize(nullptr, nullptr);
  }
};
