/*
 * Prints a state directory's variables, optionally narrowed by name and GUID. VarsCommand parses
 * the GUID filter before it reads the store, so a bad GUID fails without opening a file.
 * LoadStateVariables then yields the parsed variables or a reason on Err, and the matches go to
 * DumpVariables in the order the store gave them. The dump goes to Out, complaints go to Err.
 */
#include "VarsCommand.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ValueText.h"
#include "VarsDump.h"

namespace qv::host::qvsim {

std::optional<std::vector<Variable>> LoadStateVariables(const std::string &StateDir, std::ostream &Err) {
  std::string Path = (std::filesystem::path(StateDir) / "variables.bin").string();
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Err << "qvsim: " << Path << ": no variable store there\n";
    return std::nullopt;
  }
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  std::string Error;
  auto Variables = VariableStore::Parse(Bytes.data(), Bytes.size(), Error);
  if (!Variables) Err << "qvsim: " << Path << ": " << Error << "\n";
  return Variables;
}

int VarsCommand(const VarsOptions &Options, std::ostream &Out, std::ostream &Err) {
  std::optional<EFI_GUID> Guid;
  if (Options.Guid) {
    Guid = ParseGuid(*Options.Guid);
    if (!Guid) {
      Err << "qvsim: --guid " << *Options.Guid << ": not a GUID (registry format, \"global\" or \"qv\")\n";
      return 2;
    }
  }
  auto Variables = LoadStateVariables(Options.StateDir, Err);
  if (!Variables) return 2;
  std::vector<Variable> Shown;
  for (const Variable &V : *Variables) {
    // When both filters are given a variable must pass both; names are compared as UTF-8, whole
    // and case-sensitive.
    if (Options.Name && Utf8FromUtf16(V.Name) != *Options.Name) continue;
    if (Guid && !(V.Guid == *Guid)) continue;
    Shown.push_back(V);
  }
  Out << DumpVariables(Shown);
  // An empty store without a filter is a success that prints nothing.
  if (Shown.empty() && (Options.Name || Guid)) {
    Err << "qvsim: no variable matches\n";
    return 1;
  }
  return 0;
}

} // namespace qv::host::qvsim
