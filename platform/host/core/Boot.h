// One boot of the emulated machine: build the system table over the store and the machine, dispatch
// the drivers in a seeded order, run the minimal boot manager, and record how it all ended.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/BootControl.h"
#include "machine/Machine.h"
#include "runtime/VariableStore.h"

namespace qv::host {

struct BootImage {
  std::string Name; // as the scenario names it ("Sample")
  std::string Path; // host file: a driver .so, or a PE32+ .efi (driver or application)
};

// A host-side part of the firmware that every boot carries besides the scenario's drivers: a
// simulated device, a host driver (partitions, FAT) or a firmware service (HII, SMBIOS, PCD). It
// works through the system table like any firmware code. The caller owns it across the boot.
class BootComponent {
public:
  virtual ~BootComponent() = default;
  virtual const char *Name() const = 0;
  // Once the system table and the platform's tables exist, before the drivers are dispatched, in
  // the order of BootRequest::Components. ImageHandle is the component's own image handle.
  virtual void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) = 0;
  // After the boot ended, however it ended, while the core still exists; drop every reference to
  // the boot's handles and pool here.
  virtual void Stop() {}
};

// A key the scripted user presses. It arrives DelayUs of virtual time after the key before it arrived
// (the first key: after the console started, at the start of the boot).
struct ScriptedKey {
  uint64_t DelayUs = 0;
  uint16_t ScanCode = 0;    // SCAN_*, or 0 for a character key
  char16_t UnicodeChar = 0; // 0 for a scan-code key
  uint32_t ShiftState = 0;  // EFI_*_PRESSED bits held with the key
  uint8_t ToggleState = 0;  // EFI_*_ACTIVE lock bits in effect
};

struct BootOutcome;

struct BootRequest {
  uint32_t Index = 1; // 1-based, across the run
  uint64_t Seed = 0;  // shuffles the dispatch order
  // The platform's own drivers (the outside services' stand-in), dispatched in this order before
  // the others, as a platform's firmware volume lists them first.
  std::vector<BootImage> PlatformDrivers;
  std::vector<BootImage> Drivers;                  // DXE drivers, dispatched in a shuffled order
  std::vector<BootImage> Applications;             // started by the boot manager after ReadyToBoot, in order
  std::vector<BootComponent *> Components;         // started before the drivers, stopped after the boot
  uint64_t MaxVirtualNs = 3600ull * 1000000000ull; // a boot that passes this much virtual time is hung
  std::vector<ScriptedKey> Keys;                   // typed on ConIn, in order
  std::string ScreensDir;                          // screen captures go here; empty: none are taken
  // Called once the boot has ended and before the components stop, so the caller can add to the
  // outcome what its components hold at the end of the boot (the HII database's lists).
  std::function<void(BootOutcome &)> Report;
  // Secure Boot: SecureBoot = 1 for the boot, and only these image file names authenticate.
  std::optional<std::vector<std::string>> SecureBootTrusted;
};

struct DriverResult {
  std::string Name;
  std::string Path;
  bool Loaded = false;
  uint64_t Status = 0; // the entry point's return, or the load error
  std::string Error;   // why it did not load (dlopen text, bad PE, ...)
};

struct BootEventRecord {
  std::string Name; // "EndOfDxe", "ReadyToBoot", "ExitBootServices", "Watchdog", a group GUID, ...
  std::string Detail;
  uint64_t TimeUs = 0; // virtual clock
};

struct PoolProblem {
  std::string Image; // owner image name ("core" for the core itself)
  std::string Kind;  // "leak", "double-free", "foreign-free", or "resident" (held by a started driver)
  uint64_t Size = 0;
};

// A handle as the boot left it: what a tester looks at to see which devices the firmware offered.
struct HandleSnapshot {
  uint64_t Serial = 0;             // creation order
  std::vector<uint8_t> DevicePath; // empty when the handle has none
  std::vector<EFI_GUID> Protocols; // in install order
};

struct BootOutcome {
  uint32_t Index = 0;
  std::vector<std::string> DispatchOrder; // the platform's drivers first
  std::vector<DriverResult> Drivers;      // in dispatch order
  std::vector<DriverResult> Applications;
  BootEnd End;
  std::vector<BootEventRecord> Events;
  std::vector<SmmMessage> Smm;
  std::vector<VariableWrite> VariablesWritten;
  uint64_t NvWrites = 0;
  std::vector<Variable> Variables;        // the whole store as the boot left it, volatile included
  std::vector<Variable> VariablesAtStart; // the non-volatile store as the boot began
  std::vector<EFI_GUID> HiiPackageLists;  // registered at the end of the boot, in order (see Report)
  std::vector<PoolProblem> Pool;
  std::string Console;                 // text written to ConOut
  std::vector<HandleSnapshot> Handles; // every handle at the end of the boot, in creation order
  std::vector<std::string> Screens;    // capture files written (NNNN.txt, NNNN.png paths), in order
  std::vector<std::string> Log;
  std::vector<uint8_t> Cmos;                 // both banks as the boot left them (extended at 128); filled by qvsim
  std::vector<std::string> ImagesNotStarted; // loaded through LoadImage, never started, still loaded
  // The legacy recovery mailbox as the boot left it (empty: the machine has no legacy region) and
  // how many writes reached it; filled by qvsim.
  std::vector<uint8_t> LegacyMailbox;
  uint32_t LegacyMailboxWrites = 0;
};

// Runs one boot. Store and machine carry state across boots; BeginBoot is called on both first.
BootOutcome RunBoot(const BootRequest &Request, VariableStore &Store, Machine &Machine);

} // namespace qv::host
