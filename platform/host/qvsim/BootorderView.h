// The boot variables of a store as `qvsim bootorder` prints them, in the manner of efibootmgr -v:
// BootNext, BootCurrent, BootOrder, every Boot#### with its optional data and option tag, the
// maker's two order records and the option backups in the maker's namespace.
#pragma once

#include <string>
#include <vector>

#include "runtime/VariableStore.h"

namespace qv::host::qvsim {

// Pure: the text for the variables of one store, whatever they hold. Malformed variables are
// described, never skipped, so a broken store still shows what is wrong with it.
std::string BootorderText(const std::vector<Variable> &Variables);

} // namespace qv::host::qvsim
