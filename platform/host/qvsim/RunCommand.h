// `qvsim run`: boots a scenario's machine over a state directory, checks its expectations, reports.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace qv::host::qvsim {

struct RunOptions {
  std::optional<std::string> ScenarioPath; // none: the built-in default machine
  std::optional<uint32_t> Boots;
  std::optional<std::string> StateDir; // none: a temporary directory, removed afterwards
  std::optional<std::string> JsonPath;
  std::optional<uint64_t> Seed;
  std::string DriversDir;
  std::string AppsDir;
  bool Verbose = false;
  std::string ScreensDir; // screen captures of boot N go to ScreensDir/boot-N
};

// Exit status: 0 every expectation met, 1 one failed, 2 bad input (nothing booted, state untouched).
int RunCommand(const RunOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
