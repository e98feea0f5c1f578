// qvovmf-scenario SCENARIO OUTDIR: what one scenario means for a run on OVMF, written for the run
// script (tests/qemu/ovmf.sh --scenario). The stand-in's configuration becomes
// OUTDIR/QvPlatformServices.cfg, the record qvsim publishes as a configuration table, so that one
// scenario drives both worlds; on OVMF the start trigger and the legacy presence come from the
// triggers installer, loaded last, and the record carries the scenario's PCDs for the PCD shim. The
// drivers, the applications and the expectations OVMF can check become manifest lines in
// OUTDIR/scenario-manifest.txt; what OVMF cannot show is listed there as comments. `qvsim ovmf`
// writes the same files through the same code.
#include <iostream>

#include "qvsim/OvmfCommand.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: qvovmf-scenario SCENARIO.toml OUTDIR\n";
    return 2;
  }
  return qv::host::qvsim::WriteOvmfScenarioFiles(argv[1], argv[2], std::cerr);
}
