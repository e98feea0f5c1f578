// The keyboard of the simulated machine: Simple Text Input and Input Ex on the ConsoleIn handle,
// typed by a script of keys that arrive on the virtual clock.
//
// A key arrives at its time (each DelayUs after the key before it); from then on it waits in the
// buffer, WaitForKey and WaitForKeyEx are signalled, and the matching key notify functions have run.
// The wait events are plain events signalled by an internal timer, not wait-notify events, so once
// every key has arrived and been read a WaitForEvent on them alone is a hang the core detects.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <span>

#include "console/ProtocolBinding.h"
#include "core/Boot.h"
#include "uefi/SimpleText.h"
#include "uefi/Uefi.h"

namespace qv::host {

class Core;

// A registered key matches a pressed one on scan code and character, and on each state field the
// registration marks valid.
bool KeyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed);

class ConsoleInput {
public:
  // Creates the wait events; no key arrives before Start.
  void Install(Core &C);
  // The keys arrive from now on.
  void Start(std::span<const ScriptedKey> Keys);

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Simple() { return &mSimple.Interface; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex() { return &mEx.Interface; }

  // Keys that arrive at once, behind those waiting, without a timer: a scripted dialog answer,
  // typed while the dialog polls at a TPL that holds timer notifications back.
  void Type(std::span<const ScriptedKey> Keys);
  // Drops the keys that arrived and were not read; the script's later keys still come.
  EFI_STATUS Reset();
  // EFI_SUCCESS with the oldest key; EFI_NOT_READY when none waits. The plain protocol and the Ex one
  // without EFI_KEY_STATE_EXPOSED skip keys that carry neither a scan code nor a character.
  EFI_STATUS ReadKey(EFI_KEY_DATA &Key, bool Ex);
  // EFI_UNSUPPORTED when the state is not marked valid.
  EFI_STATUS SetState(EFI_KEY_TOGGLE_STATE State);
  // Registering the same key and function again hands back the first handle.
  EFI_STATUS RegisterNotify(const EFI_KEY_DATA &Key, EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle);
  // EFI_INVALID_PARAMETER for a handle that is not registered.
  EFI_STATUS UnregisterNotify(VOID *Handle);

private:
  struct Pending {
    uint64_t ArrivalNs;
    EFI_KEY_DATA Key;
  };
  struct Notify {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  static VOID EFIAPI OnArrival(EFI_EVENT Event, VOID *Context);
  void Arrive();
  void ArmForNextKey();
  void UpdateWaitEvents();
  void RunNotifies(const EFI_KEY_DATA &Key);

  BoundProtocol<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ConsoleInput> mSimple;
  BoundProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, ConsoleInput> mEx;
  Core *mCore = nullptr;
  EFI_EVENT mArrivalTimer = nullptr;
  std::deque<Pending> mScript;
  std::deque<EFI_KEY_DATA> mBuffer;
  std::list<Notify> mNotifies; // an element's address is its handle
  EFI_KEY_TOGGLE_STATE mToggle = EFI_TOGGLE_STATE_VALID;
};

} // namespace qv::host
