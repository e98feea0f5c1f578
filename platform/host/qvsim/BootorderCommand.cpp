#include "BootorderCommand.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "BootorderView.h"

namespace qv::host::qvsim {

int BootorderCommand(const BootorderOptions &Options, std::ostream &Out, std::ostream &Err) {
  std::string Path = (std::filesystem::path(Options.StateDir) / "variables.bin").string();
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Err << "qvsim: " << Path << ": no variable store there\n";
    return 2;
  }
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  std::string Error;
  auto Variables = VariableStore::Parse(Bytes.data(), Bytes.size(), Error);
  if (!Variables) {
    Err << "qvsim: " << Path << ": " << Error << "\n";
    return 2;
  }
  Out << BootorderText(*Variables);
  return 0;
}

} // namespace qv::host::qvsim
