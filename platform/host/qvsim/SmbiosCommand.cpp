/*
 * Copies the SMBIOS table from the state directory to the dump path byte for byte, without parsing
 * it.
 */
#include "SmbiosCommand.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

namespace qv::host::qvsim {

int SmbiosCommand(const SmbiosOptions &Options, std::ostream &Out, std::ostream &Err) {
  std::filesystem::path TablePath = std::filesystem::path(Options.StateDir) / kSmbiosTableFile;
  std::ifstream In(TablePath, std::ios::binary);
  if (!In) {
    Err << "qvsim: " << TablePath.string() << ": no SMBIOS table (boot the machine with this --state first)\n";
    return 2;
  }
  std::vector<uint8_t> Dump((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Opened only after the table was found, so a missing table does not truncate an existing dump.
  std::ofstream File(Options.DumpPath, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Dump.data()), static_cast<std::streamsize>(Dump.size()));
  // Covers a failed open as well, since the stream then stays failed through the write.
  if (!File) {
    Err << "qvsim: " << Options.DumpPath << ": cannot write the dump\n";
    return 2;
  }
  Out << "wrote " << Dump.size() << " bytes (SMBIOS 3 entry point and table) to " << Options.DumpPath << "\n";
  return 0;
}

} // namespace qv::host::qvsim
