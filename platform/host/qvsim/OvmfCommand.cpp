// `qvsim ovmf`: writes the scenario's run files (what the qvovmf-scenario tool does too) and hands
// the run to tests/qemu/ovmf.sh, which owns the disk images, the QEMU command line and the judging,
// so that a run by hand and a run by ctest are the same run.
#include "OvmfCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ScenarioParser.h"
#include "ServicesRecord.h"
#include "runtime/HostText.h"
#include "services/PlatformTrace.h"

namespace qv::host::qvsim {

namespace {

using qv::host::GuidText;
using qv::host::Utf8FromUtf16;

// The longest result is 0x with 16 digits and the terminator, 19 characters, so the buffer of 24
// cannot truncate. Zero gives 0x0.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Expectations are for the scenario's first boot, which is the boot OVMF runs the drivers in.
std::vector<const Expectations *> FirstBootExpectations(const Scenario &S) {
  // The pointers lead into S, so the scenario must outlive the list and must not be changed while
  // it is in use.
  std::vector<const Expectations *> Found;
  for (const BootChanges &Boot : S.Boot) {
    if (Boot.Index == 1) Found.push_back(&Boot.Expect);
  }
  // The scenario-wide expectations count only for a scenario of one boot, where a missing count
  // means one. With a count of 3 they are left out, and only the blocks of boot 1 remain. They go
  // in last, so a status given for boot 1 itself is found first.
  if (S.Boots.value_or(1) == 1) Found.push_back(&S.Expect);
  return Found;
}

// The status a driver or application must return: its expectation's, else EFI_SUCCESS.
uint64_t ExpectedStatus(const std::vector<const Expectations *> &Expect, const std::string &Name) {
  for (const Expectations *E : Expect) {
    for (const ImageExpectation &Image : E->Drivers) {
      // An entry that names the image but gives no status does not end the search, so a later
      // entry or the default of 0 can still decide.
      if (Image.Name == Name && Image.Status) return *Image.Status;
    }
  }
  return 0;
}

// A name our build makes; paths and host modules have no firmware image.
bool IsBuiltImageName(const std::string &Name) {
  // A plain name such as Foo passes and later becomes Foo.efi, while out/Foo, Foo.so and Foo.efi
  // are refused.
  return Name.find('/') == std::string::npos && !Name.ends_with(".so") && !Name.ends_with(".efi");
}

// Writes one line per image in the order of the scenario, for example "driver Foo.efi 0x0". An
// image that cannot run there still leaves a comment line, so the manifest shows what was dropped.
void ImageLines(std::ostream &Out, const char *Kind, const std::vector<std::string> &Names,
                const std::vector<const Expectations *> &Expect) {
  for (const std::string &Name : Names) {
    if (!IsBuiltImageName(Name)) {
      Out << "# not on OVMF: " << Kind << " " << Name << " (only built images run there)\n";
      continue;
    }
    Out << Kind << " " << Name << ".efi " << Hex(ExpectedStatus(Expect, Name)) << "\n";
  }
}

void ProtocolLines(std::ostream &Out, const std::vector<EFI_GUID> &Guids, const char *Presence) {
  for (const EFI_GUID &Guid : Guids) {
    // qvsim itself installs this protocol, so a check for it on other firmware would say nothing
    // about the drivers.
    if (Guid == QV_PLATFORM_TRACE_PROTOCOL::Guid) {
      Out << "# not on OVMF: protocol " << GuidText(Guid) << " (qvsim's trace protocol)\n";
      continue;
    }
    Out << "protocol " << GuidText(Guid) << " " << Presence << "\n";
  }
}

void VariableLines(std::ostream &Out, const std::vector<VariableRef> &Refs, const char *Presence) {
  for (const VariableRef &Ref : Refs)
    Out << "variable " << GuidText(Ref.Guid) << " " << Utf8FromUtf16(Ref.Name) << " " << Presence << "\n";
}

// Everything else an expectation can say is shown only by qvsim's record of the boot.
void UncheckedLines(std::ostream &Out, const Expectations &E) {
  // Each row pairs a test for whether the scenario uses a kind of expectation with the words for
  // the manifest. A new kind that OVMF cannot check needs a row here, or it would be dropped
  // without a trace.
  const std::pair<bool, const char *> Kinds[] = {
      {!E.EventsPresent.empty() || !E.EventsAbsent.empty() || !E.EventsSequence.empty(), "events"},
      {!E.Variables.empty(), "variable contents"},
      {!E.Smm.empty() || E.SmmCount.has_value(), "SMM messages"},
      {!E.HiiPackagesPresent.empty() || !E.HiiPackagesAbsent.empty(), "HII package lists"},
      {E.NvWrites.has_value() || E.VariablesUnchanged.has_value(), "NV write counts"},
      {E.Reset.has_value(), "the way the boot ends"},
  };
  for (const auto &[Given, What] : Kinds) {
    if (Given) Out << "# not on OVMF: expectations on " << What << "\n";
  }
}

// Both ways to fail, an unreadable file and a text that does not parse, put their message on Err
// and return nullopt, so callers add no message of their own.
std::optional<Scenario> LoadScenario(const std::string &ScenarioPath, std::ostream &Err) {
  std::ifstream File(ScenarioPath, std::ios::binary);
  if (!File) {
    Err << "qvsim ovmf: cannot read " << ScenarioPath << "\n";
    return std::nullopt;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  std::string Error;
  std::optional<Scenario> S = ParseScenario(Text.str(), ScenarioPath, Error);
  if (!S) Err << Error << "\n";
  return S;
}

// Parses the scenario before it makes the directory, so bad input leaves nothing behind. The
// manifest then gets its notes, the services driver, the scenario's images and last the checks on
// protocols and variables.
int WriteFiles(const std::string &ScenarioPath, const std::filesystem::path &OutDir, std::ostream &Err) {
  std::optional<Scenario> S = LoadScenario(ScenarioPath, Err);
  if (!S) return 2;
  std::filesystem::create_directories(OutDir);
  // A failed open is not tested here: the stream keeps its error state, the writes below do
  // nothing, and the test at the end of the function reports it.
  std::ofstream Manifest(OutDir / "scenario-manifest.txt");
  Manifest << "# from " << ScenarioPath << "\n";
  if (S->Boots.value_or(1) > 1) Manifest << "# not on OVMF: boots after the first\n";
  std::vector<const Expectations *> Expect = FirstBootExpectations(*S);
  // A scenario without services gets neither the record file nor the driver line for
  // QvPlatformServices.
  if (S->Services) {
    const BootChanges *First = nullptr;
    for (const BootChanges &Boot : S->Boot) {
      if (Boot.Index == 1) First = &Boot;
    }
    // Null means that boot 1 changes nothing, and the scenario's own services table is then merged
    // with no replacements. Otherwise the pointer leads into S, which lives until the function
    // returns.
    const ServicesTable *Replacements = First != nullptr && First->Services ? &*First->Services : nullptr;
    std::vector<uint8_t> Record = OvmfServicesRecord(MergeServices(*S->Services, Replacements), S->Pcds);
    std::ofstream Config(OutDir / "QvPlatformServices.cfg", std::ios::binary);
    Config.write(reinterpret_cast<const char *>(Record.data()), static_cast<std::streamsize>(Record.size()));
    Manifest << "driver QvPlatformServices.efi " << Hex(ExpectedStatus(Expect, "QvPlatformServices")) << "\n";
  }
  ImageLines(Manifest, "driver", S->Drivers, Expect);
  ImageLines(Manifest, "app", S->Applications, Expect);
  for (const Expectations *E : Expect) {
    ProtocolLines(Manifest, E->ProtocolsPresent, "present");
    ProtocolLines(Manifest, E->ProtocolsAbsent, "absent");
    VariableLines(Manifest, E->VariablesPresent, "present");
    VariableLines(Manifest, E->VariablesAbsent, "absent");
    UncheckedLines(Manifest, *E);
  }
  if (!Manifest) {
    Err << "qvsim ovmf: cannot write " << (OutDir / "scenario-manifest.txt") << "\n";
    return 2;
  }
  return 0;
}

// Runs Argv[0] with Argv, waits, and returns its exit status (2 when it cannot be started).
int Spawn(const std::vector<std::string> &Argv, std::ostream &Err) {
  // The array borrows the strings of Argv, which therefore have to stay unchanged until the exec.
  // The null pointer added after them is the end mark execv needs.
  std::vector<char *> Raw;
  for (const std::string &Arg : Argv)
    Raw.push_back(const_cast<char *>(Arg.c_str()));
  Raw.push_back(nullptr);
  // Text still waiting in the buffer would otherwise come out after the script's own output.
  std::cout.flush();
  pid_t Child = fork();
  if (Child < 0) {
    Err << "qvsim ovmf: cannot start " << Argv[0] << "\n";
    return 2;
  }
  // execv returns only when it fails. The child then leaves through _exit, so that it does not run
  // the parent's exit handlers or flush its copies of the parent's buffers.
  if (Child == 0) {
    execv(Raw[0], Raw.data());
    std::perror(Raw[0]);
    _exit(127);
  }
  int Status = 0;
  // A child ended by a signal has no exit status and counts as 2.
  if (waitpid(Child, &Status, 0) < 0 || !WIFEXITED(Status)) return 2;
  // 127 is how the child reports a failed exec, so it becomes the documented 2; a script that
  // itself exits with 127 is reported the same way.
  return WEXITSTATUS(Status) == 127 ? 2 : WEXITSTATUS(Status);
}

} // namespace

int WriteOvmfScenarioFiles(const std::string &ScenarioPath, const std::filesystem::path &OutDir, std::ostream &Err) {
  return WriteFiles(ScenarioPath, OutDir, Err);
}

int OvmfCommand(const OvmfOptions &Options, std::ostream &Out, std::ostream &Err) {
  // A scenario that cannot be read is bad input, and no run directory is touched for it.
  if (!LoadScenario(Options.ScenarioPath, Err)) return 2;
  // Testing both files before the fork gives a message that names the missing one. The tool is
  // started by the script, not from here, so its absence would otherwise show only in the middle
  // of a run.
  for (const std::string *File : {&Options.Script, &Options.Tool}) {
    if (access(File->c_str(), X_OK) != 0) {
      Err << "qvsim ovmf: " << *File << " is missing or not executable (build the host tree)\n";
      return 2;
    }
  }
  // The script takes its mode and the run directory by position, then the named options. It gets
  // the scenario's path and not the parsed scenario, which was loaded above only to reject bad
  // input early.
  std::vector<std::string> Argv = {Options.Script,       Options.Run ? "test" : "prepare",
                                   Options.OutDir,       "--fw",
                                   Options.FwDir,        "--scenario",
                                   Options.ScenarioPath, "--tool",
                                   Options.Tool};
  for (const std::string &Disk : Options.Disks) {
    Argv.push_back("--disk");
    Argv.push_back(Disk);
  }
  if (Options.Nic) Argv.push_back("--nic");
  // The time limit goes along only in test mode, as preparing boots nothing.
  if (Options.Run) {
    Argv.push_back("--timeout");
    Argv.push_back(std::to_string(Options.TimeoutSeconds));
  }
  int Status = Spawn(Argv, Err);
  // The hint is for a directory that was prepared but not booted; after a run or a failure the
  // script's status is passed on without it.
  if (Status == 0 && !Options.Run) {
    Out << "qvsim ovmf: prepared " << Options.OutDir << "; boot it with " << Options.OutDir
        << "/qemu.sh, or judge a run with " << Options.Script << " judge " << Options.OutDir << "\n";
  }
  return Status;
}

} // namespace qv::host::qvsim
