// qvsim: boots emulated machines described by scenario files, and shows the
// state they leave.
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "BootorderCommand.h"
#include "OvmfCommand.h"
#include "RunCommand.h"
#include "SmbiosCommand.h"
#include "ValueText.h"
#include "VarsCommand.h"

namespace {

using namespace qv::host::qvsim;

// CLI11 keeps references to these fields and writes them while parsing, so the object has to stay
// in place from the Add functions until the parse is over. The option structs are written directly
// where a plain default will do. The loose fields below them hold raw text or numbers that Collect
// copies over only when the user gave them.
struct Commands {
  RunOptions Run;
  VarsOptions Vars;
  SmbiosOptions Smbios;
  BootorderOptions Bootorder;
  OvmfOptions Ovmf;
  // The 0 here never reaches the run as a count: Collect copies Boots only when --boots was given,
  // and the range check then guarantees 1 to 10000.
  uint32_t Boots = 0;
  std::string Seed;
  std::string Scenario, Json, State, Name, Guid;
};

void AddRun(CLI::App &App, Commands &C) {
  CLI::App *Run = App.add_subcommand("run", "Boot a scenario's machine (default: the built-in default machine)");
  Run->add_option("scenario", C.Scenario, "Scenario file (TOML)");
  // A value outside the range, such as 0 or 10001, makes the parse throw, so main prints the help
  // and returns 2 before a command starts.
  Run->add_option("--boots", C.Boots, "Number of boots (default: the scenario's, else 1)")->check(CLI::Range(1, 10000));
  Run->add_option("--state", C.State, "State directory kept across boots and runs (default: a temporary one)");
  Run->add_option("--json", C.Json, "Write the JSON report to this file");
  Run->add_option("--seed", C.Seed, "Seed of the driver dispatch order (default: the scenario's, else 0)");
  // The help text shows the value the field holds at this moment, so main must fill DriversDir and
  // AppsDir before it calls this function.
  Run->add_option("--drivers", C.Run.DriversDir, "Directory of driver .so files")->capture_default_str();
  Run->add_option("--apps", C.Run.AppsDir, "Directory of application .efi files")->capture_default_str();
  Run->add_option("--screens", C.Run.ScreensDir, "Save every full screen change as .txt and .png under DIR/boot-N");
  Run->add_flag("--verbose", C.Run.Verbose, "Show each boot's log and console on stderr");
}

void AddVars(CLI::App &App, Commands &C) {
  CLI::App *Vars = App.add_subcommand("vars", "Print the persistent variable store of a state directory");
  Vars->add_option("--state", C.Vars.StateDir, "State directory")->required();
  Vars->add_option("name", C.Name, "Only the variable of this name");
  // The name and GUID go through the loose fields, so that Collect can tell a filter that was not
  // given from one that was.
  Vars->add_option("--guid", C.Guid, "Only variables of this GUID (registry format, \"global\" or \"qv\")");
}

void AddSmbios(CLI::App &App, Commands &C) {
  CLI::App *Smbios =
      App.add_subcommand("smbios", "Write the SMBIOS table of the last boot as dmidecode --from-dump reads it");
  Smbios->add_option("--state", C.Smbios.StateDir, "State directory")->required();
  Smbios->add_option("--dump", C.Smbios.DumpPath, "File to write")->required();
}

void AddBootorder(CLI::App &App, Commands &C) {
  CLI::App *Bootorder =
      App.add_subcommand("bootorder", "Print the boot variables of a state directory, efibootmgr -v style");
  Bootorder->add_option("--state", C.Bootorder.StateDir, "State directory")->required();
}

// These options bind straight to OvmfOptions and need no step in Collect; the defaults shown in
// the help are whatever main stored beforehand.
void AddOvmf(CLI::App &App, Commands &C) {
  CLI::App *Ovmf = App.add_subcommand("ovmf", "Prepare (and with --run boot and judge) a scenario on OVMF under QEMU");
  Ovmf->add_option("scenario", C.Ovmf.ScenarioPath, "Scenario file (TOML)")->required();
  Ovmf->add_option("--out", C.Ovmf.OutDir, "Run directory to make (emptied first)")->required();
  Ovmf->add_flag("--run", C.Ovmf.Run, "Boot the run under QEMU and judge its markers");
  Ovmf->add_option("--fw", C.Ovmf.FwDir, "Firmware tree with drivers/, apps/ and qemu/")->capture_default_str();
  Ovmf->add_option("--disk", C.Ovmf.Disks, "Another drive, KIND:IMAGE (usb, nvme, sata, cdrom); repeatable");
  Ovmf->add_flag("--nic", C.Ovmf.Nic, "A virtio network card with a boot index");
  Ovmf->add_option("--timeout", C.Ovmf.TimeoutSeconds, "Seconds the run may take")->capture_default_str();
  Ovmf->add_option("--script", C.Ovmf.Script, "The run script")->capture_default_str();
}

// Copies what was given on the command line into the commands' options; false
// on a bad --seed.
bool Collect(CLI::App &App, Commands &C) {
  CLI::App *Run = App.get_subcommand("run");
  CLI::App *Vars = App.get_subcommand("vars");
  // The count is 0 for an option that was not typed, and also for a subcommand that was not
  // chosen. The target then stays unset, which leaves room for the scenario's own value or the
  // command's default.
  if (Run->count("scenario") != 0) C.Run.ScenarioPath = C.Scenario;
  if (Run->count("--boots") != 0) C.Run.Boots = C.Boots;
  if (Run->count("--state") != 0) C.Run.StateDir = C.State;
  if (Run->count("--json") != 0) C.Run.JsonPath = C.Json;
  if (Vars->count("name") != 0) C.Vars.Name = C.Name;
  if (Vars->count("--guid") != 0) C.Vars.Guid = C.Guid;
  // Without --seed there is nothing that can fail, so the seed stays unset and the result is
  // success.
  if (Run->count("--seed") == 0) return true;
  C.Run.Seed = ParseNumber(C.Seed);
  return C.Run.Seed.has_value();
}

} // namespace

int main(int argc, char **argv) {
  CLI::App App{"qvsim: the emulated UEFI platform"};
  // Exactly one subcommand is needed, which is what lets the dispatch at the end treat vars as the
  // remaining case.
  App.require_subcommand(1, 1);
  Commands C;
  C.Run.DriversDir = QV_HOST_DRIVER_DIR;
  C.Run.AppsDir = std::string(QV_FW_DIR) + "/apps";
  AddRun(App, C);
  AddVars(App, C);
  AddSmbios(App, C);
  AddBootorder(App, C);
  C.Ovmf.FwDir = QV_FW_DIR;
  C.Ovmf.Script = std::string(QV_SOURCE_DIR) + "/tests/qemu/ovmf.sh";
  // The scenario tool is built next to qvsim.
  C.Ovmf.Tool = (std::filesystem::canonical("/proc/self/exe").parent_path() / "qvovmf-scenario").string();
  AddOvmf(App, C);
  // Help arrives as an exception too. CallForHelp derives from ParseError, so its handler has to
  // come first, or asking for help would end as an error with status 2 where App.exit prints the
  // help and returns 0.
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &Help) {
    return App.exit(Help);
  } catch (const CLI::ParseError &Problem) {
    std::cerr << "qvsim: " << Problem.what() << "\n\n" << App.help();
    return 2;
  }
  // The seed is checked after the parse because it is bound as text; a bad one ends like any other
  // usage error, with the help on stderr and status 2.
  if (!Collect(App, C)) {
    std::cerr << "qvsim: --seed " << C.Seed << ": not a number\n\n" << App.help();
    return 2;
  }
  if (App.got_subcommand("run")) return RunCommand(C.Run, std::cout, std::cerr);
  if (App.got_subcommand("bootorder")) return BootorderCommand(C.Bootorder, std::cout, std::cerr);
  if (App.got_subcommand("ovmf")) return OvmfCommand(C.Ovmf, std::cout, std::cerr);
  if (App.got_subcommand("smbios")) return SmbiosCommand(C.Smbios, std::cout, std::cerr);
  // Only vars can be left here, since the parse accepted exactly one of the five subcommands and
  // the other four have returned.
  return VarsCommand(C.Vars, std::cout, std::cerr);
}
