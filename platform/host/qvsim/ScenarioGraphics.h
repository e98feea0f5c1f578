// The console's Graphics Output in a scenario: the machine's modes (`[machine] graphics_modes`), the
// SetMode calls read back from the boot's events for the report, and the `graphics` expectation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "ScenarioFields.h"
#include "core/Boot.h"

namespace qv::host::qvsim {

struct SetModeRecord {
  uint32_t Mode = 0;
  uint64_t Status = 0;
};

std::vector<SetModeRecord> SetModesOf(const BootOutcome &Outcome);
// Mode 0, where every boot starts, or the last mode a SetMode made current.
uint32_t GraphicsModeAtEnd(const BootOutcome &Outcome);

// `{"mode": 2, "set_modes": [{"mode": 2, "status": "0x0"}]}`.
nlohmann::json GraphicsJson(const BootOutcome &Outcome);

// `graphics_modes = [{ width, height, status }, ...]` of [machine]; nullopt when absent.
std::optional<std::vector<GraphicsMode>> GraphicsModesField(ScenarioFields &Machine);
// `graphics = { mode = 2, set_modes = [2, { mode = 3, status = "EFI_UNSUPPORTED" }] }`; nullopt when absent.
std::optional<GraphicsExpectation> GraphicsExpectationField(ScenarioFields &Fields);

std::vector<ExpectationResult> CheckGraphicsExpectation(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                        const BootOutcome &Outcome);

} // namespace qv::host::qvsim
