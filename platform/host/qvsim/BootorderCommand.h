// `qvsim bootorder`: the boot variables of a state directory, efibootmgr -v style.
#pragma once

#include <iosfwd>
#include <string>

namespace qv::host::qvsim {

struct BootorderOptions {
  std::string StateDir;
};

// Exit status: 0 printed (malformed variables included), 2 bad input (no or corrupt store).
int BootorderCommand(const BootorderOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
