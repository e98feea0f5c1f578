// `qvsim vars`: the persistent variable store of a state directory, dmpstore-style.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace qv::host::qvsim {

struct VarsOptions {
  std::string StateDir;
  std::optional<std::string> Name;
  std::optional<std::string> Guid; // registry text or an alias
};

// Exit status: 0 printed, 1 no variable matches the filter, 2 bad input (no or corrupt store).
int VarsCommand(const VarsOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
