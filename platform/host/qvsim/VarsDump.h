// The persistent store as `qvsim vars` prints it, in the layout of the UEFI shell's dmpstore.
#pragma once

#include <string>
#include <vector>

#include "runtime/VariableStore.h"

namespace qv::host::qvsim {

// Per variable: "Variable NV+BS+RT 'GUID:Name' DataSize = 0x4", then hex lines of 16 bytes with an
// ASCII column ("  00000000: 00 00 01 00    ...    *....*").
std::string DumpVariables(const std::vector<Variable> &Variables);

} // namespace qv::host::qvsim
