// The --json report of a run: every boot's record, the final persistent store and the expectations.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "core/Boot.h"

namespace qv::host::qvsim {

nlohmann::json BootJson(const BootOutcome &Outcome);
nlohmann::json VariablesJson(const std::vector<Variable> &Variables);
nlohmann::json RunReport(const std::vector<BootOutcome> &Boots, const std::vector<Variable> &FinalStore,
                         const std::vector<ExpectationResult> &Expectations);

} // namespace qv::host::qvsim
