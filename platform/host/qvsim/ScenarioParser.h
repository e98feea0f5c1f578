// Scenario TOML to a Scenario. Pure: reads only the text it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Scenario.h"

namespace qv::host::qvsim {

// Nullopt on malformed input, with Error "FILE:LINE: KEY: what is wrong" (KEY is the dotted path,
// "variables[2].guid"; [[...]] entries count from 1).
std::optional<Scenario> ParseScenario(std::string_view Text, const std::string &File, std::string &Error);

} // namespace qv::host::qvsim
