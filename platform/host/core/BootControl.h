// How a boot ends, and the few hooks through which the runtime services and the machine end it or add
// to its record. Implemented by the core (core/Boot.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace qv::host {

enum class BootEndKind {
  Returned, // dispatch and the boot manager ran to the end without a reset
  ResetCold,
  ResetWarm,
  ResetShutdown,
  ResetPlatformSpecific,
  Watchdog, // the watchdog timer expired: recorded as a reset of its own kind
  Hung,     // CpuDeadLoop, or waiting on events that can never be signalled
};

const char *BootEndKindName(BootEndKind Kind); // "returned", "cold", "warm", "shutdown", "platform", "watchdog", "hung"

struct BootEnd {
  BootEndKind Kind = BootEndKind::Returned;
  uint64_t Status = 0; // ResetSystem's ResetStatus (EFI_STATUS)
  std::string Detail;  // reset data as text, or why the boot hung
};

// Ends the boot that is running now: unwinds (longjmp) to the boot runner, which records End.
// Must only be called while a boot runs.
[[noreturn]] void EndCurrentBoot(const BootEnd &End);

// Adds an entry to the current boot's "events" list (no-op when no boot runs).
void RecordBootEvent(const std::string &Name, const std::string &Detail = "");

// A line for the current boot's log (shown by qvsim on stderr with --verbose and kept in the report).
void BootLog(const std::string &Line);

} // namespace qv::host
