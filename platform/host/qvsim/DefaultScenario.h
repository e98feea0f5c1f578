// The machine `qvsim run` boots without a scenario: tests/scenarios/default.toml, compiled in.
#pragma once

namespace qv::host::qvsim {

extern const char kDefaultScenarioText[];
extern const char kDefaultScenarioName[]; // how messages name it

} // namespace qv::host::qvsim
