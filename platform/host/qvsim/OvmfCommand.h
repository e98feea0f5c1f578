// `qvsim ovmf SCENARIO --out DIR [--run]`: the same scenario on real firmware, OVMF under QEMU. The
// run directory is prepared by tests/qemu/ovmf.sh (ESP image, GPT disks, a fresh VARS copy, the QEMU
// command line in DIR/qemu.args and DIR/qemu.sh), from the run files WriteOvmfScenarioFiles makes;
// with --run it is booted and judged too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace qv::host::qvsim {

struct OvmfOptions {
  std::string ScenarioPath;
  std::string OutDir;
  bool Run = false;
  std::string FwDir;              // the firmware tree (its drivers/, apps/ and qemu/)
  std::string Script;             // ovmf.sh
  std::string Tool;               // what the script calls for the scenario's files (qvovmf-scenario)
  std::vector<std::string> Disks; // more drives, KIND:IMAGE as the script takes them
  bool Nic = false;
  uint32_t TimeoutSeconds = 150;
};

// What one scenario means for a run on OVMF: OutDir/QvPlatformServices.cfg (the stand-in's record,
// with the triggers installer's section and the PCDs) and OutDir/scenario-manifest.txt (drivers,
// applications and the first boot's expectations OVMF can check; the rest as comments).
// Exit status: 0 written, 2 the scenario cannot be read or the files cannot be written.
int WriteOvmfScenarioFiles(const std::string &ScenarioPath, const std::filesystem::path &OutDir, std::ostream &Err);

// Exit status: the script's (0 prepared, or with Run booted and every check passed), 2 when the
// script or the tool cannot be started.
int OvmfCommand(const OvmfOptions &Options, std::ostream &Out, std::ostream &Err);

} // namespace qv::host::qvsim
