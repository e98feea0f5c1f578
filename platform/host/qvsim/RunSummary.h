// The readable lines `qvsim run` prints about each boot.
#pragma once

#include <string>

#include "core/Boot.h"

namespace qv::host::qvsim {

// "boot 1: drivers 1 ok, 0 failed; applications 1 ok, 0 failed; ended cold (0x0); nv writes 2; events 3",
// then one indented line per failed image and per pool problem.
std::string BootSummary(const BootOutcome &Outcome);

} // namespace qv::host::qvsim
