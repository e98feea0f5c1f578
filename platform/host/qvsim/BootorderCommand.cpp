/*
 * Loads the variables of a state directory and prints their boot listing; a failed load returns 2
 * with Out untouched.
 */
#include "BootorderCommand.h"

#include <iostream>

#include "BootorderView.h"
#include "VarsCommand.h"

namespace qv::host::qvsim {

int BootorderCommand(const BootorderOptions &Options, std::ostream &Out, std::ostream &Err) {
  auto Variables = LoadStateVariables(Options.StateDir, Err);
  if (!Variables) return 2;
  Out << BootorderText(*Variables);
  return 0;
}

} // namespace qv::host::qvsim
