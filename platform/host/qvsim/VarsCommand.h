// `qvsim vars`: the persistent variable store of a state directory, dmpstore-style.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "runtime/VariableStore.h"

namespace qv::host::qvsim {

struct VarsOptions {
  std::string StateDir;
  std::optional<std::string> Name;
  std::optional<std::string> Guid; // registry text or an alias
};

// The persistent variables a state directory holds; nullopt, with the reason on Err, when it has no
// store or the store is corrupt. Shared by the commands that read a state directory.
std::optional<std::vector<Variable>> LoadStateVariables(const std::string &StateDir, std::ostream &Err);

// Exit status: 0 printed, 1 no variable matches the filter, 2 bad input (no or corrupt store).
int VarsCommand(const VarsOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
