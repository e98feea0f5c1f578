// Checking a scenario's expectations against what a boot (or the whole run) showed, and the readable
// diff of one that failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "core/Boot.h"

namespace qv::host::qvsim {

struct ExpectationResult {
  std::optional<uint32_t> Boot; // nullopt: checked at the end of the run
  std::string What;             // "variable '8BE4DF61-...:BootOrder' data"
  bool Ok = false;
  std::string Expected;
  std::string Actual;
  std::string Note; // extra help for the diff ("first difference at byte 0x2"); not in the report
};

// Variable expectations look in Variables (the boot's store, or the final persistent store); the
// others in Outcome. Previous is what the boot before left (its whole store; for the first boot of a
// run, the store as the run found it); null when there is none to compare with.
std::vector<ExpectationResult> CheckExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                 const BootOutcome &Outcome, const std::vector<Variable> &Variables,
                                                 const std::vector<Variable> *Previous = nullptr);

// "ok   boot 1: reset" for a met expectation; for a failed one "FAIL ..." followed by the expected and
// actual lines (and the note).
std::string ExpectationText(const ExpectationResult &Result);

} // namespace qv::host::qvsim
