// `qvsim smbios`: the SMBIOS table the last boot of a state directory published, written as
// `dmidecode --from-dump` reads it.
#pragma once

#include <iosfwd>
#include <string>

namespace qv::host::qvsim {

// Where each boot leaves the table it published, already in the dump form, in the state directory.
constexpr const char *kSmbiosTableFile = "smbios.bin";

struct SmbiosOptions {
  std::string StateDir;
  std::string DumpPath;
};

// Exit status: 0 written, 2 bad input (no table in the state, or the dump cannot be written).
int SmbiosCommand(const SmbiosOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
