/*
 * Takes a scenario from its text to an exit status. RunCommand builds a Run, whose constructor
 * parses the scenario and settles the state directory; Execute then loads the store and CMOS,
 * plays the boots in order and prints the results. The store, machine and components live in Run
 * for the whole command, so changes carry over from boot to boot. Each boot leaves an outcome in
 * mOutcomes, and its checks add to mResults, which both the JSON report and the final count read.
 * Setup failures travel as BadInput exceptions, which RunCommand turns into status 2.
 */
#include "RunCommand.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "DefaultScenario.h"
#include "Expectations.h"
#include "MachineComponents.h"
#include "PlatformServicesComponent.h"
#include "Report.h"
#include "RunSummary.h"
#include "ScenarioParser.h"
#include "ServicesRecord.h"
#include "SmbiosCommand.h"
#include "ValueText.h"
#include "core/Boot.h"
#include "devices/MachineDevicesComponent.h"
#include "firmware/SmbiosService.h"
#include "uefi/SystemTable.h"

namespace qv::host::qvsim {
namespace {

namespace fs = std::filesystem;

// The outside services' stand-in (platform/services), in the drivers directory.
constexpr const char *kServicesDriver = "QvPlatformServices";

// Bad input: reported, and the run stops before anything is booted or written.
struct BadInput {
  // Without the "qvsim: " prefix, which RunCommand adds when it prints the message.
  std::string Message;
};

// The state directory of a run; a temporary one is removed when the run ends.
class StateDirectory {
public:
  // A given directory may already exist: create_directories reports no error then, so a later run
  // can continue from its state.
  explicit StateDirectory(const std::optional<std::string> &Given) {
    if (Given) {
      mPath = *Given;
      std::error_code Error;
      fs::create_directories(mPath, Error);
      if (Error) throw BadInput{"cannot create the state directory " + mPath.string() + ": " + Error.message()};
      return;
    }
    std::string Template = (fs::temp_directory_path() / "qvsim-state-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so Template has to be a writable string and
    // holds the real path only after the call.
    if (mkdtemp(Template.data()) == nullptr) throw BadInput{"cannot create a temporary state directory"};
    mPath = Template;
    mTemporary = true;
  }
  ~StateDirectory() {
    if (!mTemporary) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    fs::remove_all(mPath, Ignored);
  }
  // A copy would remove the temporary directory while the other object still used it.
  StateDirectory(const StateDirectory &) = delete;
  StateDirectory &operator=(const StateDirectory &) = delete;

  std::string Variables() const { return (mPath / "variables.bin").string(); }
  std::string Cmos() const { return (mPath / "cmos.bin").string(); }
  // A new state has neither file: the scenario's initial variables and CMOS apply to it.
  bool IsNew() const { return !fs::exists(Variables()) && !fs::exists(Cmos()); }
  std::string Shown() const { return mTemporary ? "temporary" : mPath.string(); }
  std::string Path() const { return mPath.string(); }

private:
  fs::path mPath;
  bool mTemporary = false;
};

Scenario LoadScenario(const RunOptions &Options) {
  std::string Text, Name;
  if (!Options.ScenarioPath) {
    Text = kDefaultScenarioText;
    Name = kDefaultScenarioName;
  } else {
    Name = *Options.ScenarioPath;
    std::ifstream File(Name, std::ios::binary);
    if (!File) throw BadInput{Name + ": cannot read the scenario file"};
    std::stringstream Buffer;
    Buffer << File.rdbuf();
    Text = Buffer.str();
  }
  std::string Error;
  auto Parsed = ParseScenario(Text, Name, Error);
  if (!Parsed) throw BadInput{Error};
  return std::move(*Parsed);
}

// Any slash makes the name a path. The length test keeps a lone ".efi" a bare name.
bool NamesAFile(const std::string &Name) {
  auto EndsWith = [&](const char *Suffix) { return Name.size() > 4 && Name.ends_with(Suffix); };
  return Name.find('/') != std::string::npos || EndsWith(".efi") || EndsWith(".so");
}

// A bare name resolves in the build's image directory; a path or file name relative to the scenario.
std::vector<BootImage> ResolveImages(const std::vector<std::string> &Names, const fs::path &ScenarioDir,
                                     const std::string &Dir, const char *Suffix) {
  std::vector<BootImage> Images;
  for (const std::string &Name : Names) {
    // With suffix ".so", "Menu" becomes Dir/Menu.so, while "out/Menu.so" becomes
    // ScenarioDir/out/Menu.so; both are shown as "Menu". An absolute path replaces ScenarioDir
    // altogether, as the path operator does.
    fs::path File = NamesAFile(Name) ? ScenarioDir / Name : fs::path(Dir) / (Name + Suffix);
    Images.push_back({fs::path(Name).stem().string(), File.lexically_normal().string()});
  }
  return Images;
}

void PutVariables(VariableStore &Store, const std::vector<ScenarioVariable> &Variables) {
  for (const auto &V : Variables)
    Store.Put({V.Name, V.Guid, V.Attributes, V.Data});
}

// Each run of bytes must fit in the CMOS image, since the offset is not checked here. Offset 128
// with two bytes writes cells 128 and 129; where runs overlap, the later one wins.
void WriteCmos(Machine &Machine, const std::vector<CmosWrite> &Writes) {
  for (const CmosWrite &Write : Writes) {
    for (size_t I = 0; I < Write.Bytes.size(); ++I)
      Machine.Cmos[Write.Offset + I] = Write.Bytes[I];
  }
}

// Handlers are keyed by GUID text, so a second answer for the same GUID replaces the first. That
// is how a boot's changes override the scenario's answer, and the override stays for later boots.
void RegisterSmm(Machine &Machine, const std::vector<SmmAnswer> &Answers) {
  for (const SmmAnswer &Answer : Answers) {
    Machine.SmmHandlers[GuidText(Answer.Guid)] =
        SmmHandler{Answer.Answer, Answer.Replace, Answer.Status, nullptr, Answer.Result, Answer.Size};
  }
}

// Null when the scenario changes nothing before this boot. The pointer leads into the scenario,
// which has to outlive it.
const BootChanges *ChangesFor(const Scenario &Scenario, uint32_t Index) {
  for (const BootChanges &Changes : Scenario.Boot) {
    if (Changes.Index == Index) return &Changes;
  }
  return nullptr;
}

std::vector<Variable> NonVolatile(const std::vector<Variable> &All) {
  std::vector<Variable> Kept;
  for (const Variable &V : All) {
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) Kept.push_back(V);
  }
  return Kept;
}

// Good for one Execute call: outcomes and results only accumulate and are not reset.
class Run {
public:
  Run(const RunOptions &Options, std::ostream &Out, std::ostream &Err)
      : mOptions(Options), mOut(Out), mErr(Err), mScenario(LoadScenario(Options)), mState(Options.StateDir),
        mMachine(mClock), mComponents(mScenario, mState.Path(), Options.AppsDir) {}

  int Execute() {
    OpenState();
    RegisterSmm(mMachine, mScenario.Smm);
    mMachine.SmmRegionDescriptors = mScenario.SmmRegionDescriptors;
    mMachine.MemoryTypeBins = mScenario.MemoryTypeBins;
    mMachine.MemoryTypeUse = mScenario.MemoryTypeUse;
    BootRequest Request = MakeRequest();
    // The command line wins over the scenario, and one boot is the fallback: --boots 3 beats a
    // scenario that asks for 5.
    uint32_t Boots = mOptions.Boots.value_or(mScenario.Boots.value_or(1));
    PrintHeader(Boots, Request.Seed);
    for (uint32_t Index = 1; Index <= Boots; ++Index)
      Boot(Request, Index);
    // Has to come before the report and the final count, because it still adds results to both.
    CheckRunEnd(Boots);
    WriteReport();
    return Finish();
  }

private:
  void OpenState() {
    // Asked before SaveState below creates the files. Once they exist, a later run on the same
    // directory keeps its state and skips the initial variables and CMOS.
    bool IsNew = mState.IsNew();
    std::string Error;
    if (!mStore.Attach(mState.Variables(), Error)) throw BadInput{mState.Variables() + ": " + Error};
    if (!mMachine.LoadCmos(mState.Cmos(), Error)) throw BadInput{mState.Cmos() + ": " + Error};
    if (IsNew) {
      PutVariables(mStore, mScenario.Variables);
      WriteCmos(mMachine, mScenario.Cmos);
      SaveState();
    }
    // Taken after the initial variables are in, so the first boot is compared with a store that
    // already holds them.
    mFoundStore = mStore.All();
  }

  void SaveState() {
    std::string Error;
    if (!mStore.Save(Error)) throw BadInput{mState.Variables() + ": " + Error};
    if (!mMachine.SaveCmos(mState.Cmos(), Error)) throw BadInput{mState.Cmos() + ": " + Error};
  }

  // Fills in what stays the same for the whole run; Boot sets the index, keys, components and
  // screens folder before each boot.
  BootRequest MakeRequest() const {
    // A scenario given as a plain file name has an empty parent path, so its relative images
    // resolve against the current directory, as they do for the built-in scenario.
    fs::path ScenarioDir = mOptions.ScenarioPath ? fs::path(*mOptions.ScenarioPath).parent_path() : fs::path(".");
    BootRequest Request;
    Request.Seed = mOptions.Seed.value_or(mScenario.Seed.value_or(0));
    Request.Drivers = ResolveImages(mScenario.Drivers, ScenarioDir, mOptions.DriversDir, ".so");
    Request.Applications = ResolveImages(mScenario.Applications, ScenarioDir, mOptions.AppsDir, ".efi");
    Request.Components = mComponents.List();
    Request.SecureBootTrusted = mScenario.SecureBootTrusted;
    // Captures this, so the request must not outlive the Run. Execute keeps it as a local
    // variable.
    Request.Report = [this](BootOutcome &Outcome) { mComponents.Report(Outcome); };
    if (mScenario.Services) {
      std::string StandIn = (fs::path(mOptions.DriversDir) / (std::string(kServicesDriver) + ".so")).string();
      Request.PlatformDrivers = {{kServicesDriver, StandIn}};
    }
    return Request;
  }

  void PrintHeader(uint32_t Boots, uint64_t Seed) {
    std::string Name = mScenario.MachineName.empty() ? "unnamed" : mScenario.MachineName;
    mOut << "machine " << Name << " (" << mScenario.File << "): " << Boots << (Boots == 1 ? " boot" : " boots")
         << ", seed " << Seed << ", state " << mState.Shown() << "\n";
  }

  // Deletions follow the settings, so a variable listed in both is removed. The result of Remove
  // is dropped: a deletion that finds nothing does not stop the run. The state is saved before the
  // boot starts, so the files already hold the changes.
  void ApplyChanges(const BootChanges &Changes) {
    PutVariables(mStore, Changes.Set);
    for (const VariableRef &Ref : Changes.Delete)
      (void)mStore.Remove(Ref.Name, Ref.Guid);
    WriteCmos(mMachine, Changes.Cmos);
    RegisterSmm(mMachine, Changes.Smm);
    if (Changes.Controllers) mComponents.ChangeControllers(*Changes.Controllers);
    mComponents.ChangeMedia(Changes.Media);
    SaveState();
  }

  // Each boot's record: the scenario's services with that boot's replacements, for that boot only.
  // A seed (--seed, else the scenario's) makes the record's salts, the crypto stand-in's fresh bytes
  // and the confirm codes reproducible, different in each boot.
  void ConfigureServices(const BootChanges *Changes, uint32_t Index) {
    PlatformServicesComponent *Services = mComponents.Services();
    if (Services == nullptr || !mScenario.Services) return;
    const ServicesTable *Replacements = Changes != nullptr && Changes->Services ? &*Changes->Services : nullptr;
    // Unlike the request's seed, this one does not fall back to 0: with neither seed given, the
    // record gets none.
    std::optional<uint64_t> Given = mOptions.Seed ? mOptions.Seed : mScenario.Seed;
    std::optional<uint64_t> Seed;
    // Seed 7 gives 7000022 in boot 1 and 7000023 in boot 2. The large factor keeps neighbouring
    // seeds from sharing values across boots, and the unsigned arithmetic wraps on overflow.
    if (Given) Seed = *Given * 1000003u + Index;
    Services->SetRecord(ServicesRecord(MergeServices(*mScenario.Services, Replacements), Index, Seed));
    Services->SetDialogAnswers(Changes != nullptr && Changes->DialogAnswers ? *Changes->DialogAnswers
                                                                            : mScenario.DialogAnswers);
  }

  void Boot(BootRequest &Request, uint32_t Index) {
    const BootChanges *Changes = ChangesFor(mScenario, Index);
    if (Changes != nullptr) ApplyChanges(*Changes);
    ConfigureServices(Changes, Index);
    mComponents.ChangeLegacyRegion(mScenario.LegacyRegion, Changes != nullptr ? Changes->LegacyRegion : std::nullopt);
    mComponents.ChangePcd(mScenario, Changes);
    // Read again in each boot, after the changes above have been applied to the components.
    Request.Components = mComponents.List();
    // Assigned in every boot, so one boot's replacement gives way to the scenario's list in the
    // next.
    mStore.RefusedWrites =
        Changes != nullptr && Changes->RefusedWrites ? *Changes->RefusedWrites : mScenario.RefusedWrites;
    Request.Index = Index;
    Request.Keys = Changes != nullptr && Changes->Keys ? *Changes->Keys : mScenario.Keys;
    // Captures are numbered from 1 in every boot, so each boot gets a folder of its own.
    if (!mOptions.ScreensDir.empty()) {
      Request.ScreensDir = mOptions.ScreensDir + "/boot-" + std::to_string(Index);
      std::error_code Ignored;
      std::filesystem::create_directories(Request.ScreensDir, Ignored);
    }
    BootOutcome Outcome = RunBoot(Request, mStore, mMachine);
    SaveSmbios();
    ReportMachineErrors(Outcome);
    Outcome.Index = Index;
    // A copy, because the next boot goes on changing the machine's own CMOS.
    Outcome.Cmos.assign(mMachine.Cmos.begin(), mMachine.Cmos.end());
    std::string Error;
    // Only a warning, unlike in SaveState: the boot has run, and its outcome is still checked and
    // reported.
    if (!mMachine.SaveCmos(mState.Cmos(), Error)) mErr << "qvsim: " << mState.Cmos() << ": " << Error << "\n";
    mOut << BootSummary(Outcome);
    if (mOptions.Verbose) PrintLog(Outcome);
    // Must precede the push_back: PreviousStore(0) takes the last recorded outcome, which would
    // otherwise be this very boot, and the move empties Outcome.
    if (Changes != nullptr) Check(Changes->Expect, Index, Outcome, Outcome.Variables, PreviousStore(0));
    mOutcomes.push_back(std::move(Outcome));
  }

  // A drive whose image could not be opened is left out of the boot; the tester must hear of it.
  void ReportMachineErrors(BootOutcome &Outcome) {
    for (BootComponent *Component : mComponents.List()) {
      auto *Devices = dynamic_cast<MachineDevicesComponent *>(Component);
      if (Devices == nullptr) continue;
      for (const std::string &Error : Devices->Errors()) {
        mErr << "qvsim: boot " << Outcome.Index << ": machine: " << Error << "\n";
        Outcome.Log.push_back("machine: " + Error);
      }
    }
  }

  // What `qvsim smbios` dumps: the table this boot's SMBIOS service published.
  void SaveSmbios() {
    for (BootComponent *Component : mComponents.List()) {
      auto *Smbios = dynamic_cast<SmbiosService *>(Component);
      // A boot that published no table leaves an earlier dump in place.
      if (Smbios == nullptr || Smbios->TableBytes().empty()) continue;
      std::vector<uint8_t> Dump = Smbios->DumpBytes();
      std::ofstream File(fs::path(mState.Path()) / kSmbiosTableFile, std::ios::binary | std::ios::trunc);
      File.write(reinterpret_cast<const char *>(Dump.data()), static_cast<std::streamsize>(Dump.size()));
      // A failed open leaves the stream in a failed state too, so this one test reports both
      // cases.
      if (!File) mErr << "qvsim: cannot save the SMBIOS table in " << mState.Path() << "\n";
    }
  }

  void PrintLog(const BootOutcome &Outcome) {
    for (const std::string &Line : Outcome.Log)
      mErr << "[boot " << Outcome.Index << "] " << Line << "\n";
    if (!Outcome.Console.empty()) mErr << "[boot " << Outcome.Index << " console]\n" << Outcome.Console << "\n";
  }

  // What the boot before the one being checked left: Back boots are already recorded after that one
  // (0 while a boot is checked before it is recorded, 1 for the last boot at the end of the run).
  const std::vector<Variable> *PreviousStore(size_t Back) const {
    // With three boots recorded, Back 1 picks index 1, the second boot. With only one recorded it
    // falls through to the store as the run found it. The pointer holds only until mOutcomes
    // grows.
    if (mOutcomes.size() > Back) return &mOutcomes[mOutcomes.size() - 1 - Back].Variables;
    return &mFoundStore;
  }

  // An empty Boot marks the end-of-run expectations, which belong to no single boot.
  void Check(const Expectations &Expect, std::optional<uint32_t> Boot, const BootOutcome &Outcome,
             const std::vector<Variable> &Variables, const std::vector<Variable> *Previous) {
    auto Results = CheckExpectations(Expect, Boot, Outcome, Variables, Previous);
    mResults.insert(mResults.end(), Results.begin(), Results.end());
  }

  // The end-of-run expectations, and those of [[boot]] tables past the boots that ran (--boots).
  void CheckRunEnd(uint32_t Boots) {
    // With two boots run, expectations for boot 3 become a failed result, so cutting a run short
    // cannot pass for meeting them.
    for (const BootChanges &Changes : mScenario.Boot) {
      if (Changes.Index <= Boots || Changes.Expect.Empty()) continue;
      std::string Ran = std::to_string(Boots) + (Boots == 1 ? " boot" : " boots");
      mResults.push_back(
          {Changes.Index, "expectations of this boot", false, "checked", "not run: the run had " + Ran, ""});
    }
    if (mScenario.Expect.Empty() || mOutcomes.empty()) return;
    // The last boot is already recorded, hence Back 1. Variables come from the store itself,
    // without the volatile ones, which do not survive a reset.
    Check(mScenario.Expect, std::nullopt, mOutcomes.back(), NonVolatile(mStore.All()), PreviousStore(1));
  }

  void WriteReport() {
    if (!mOptions.JsonPath) return;
    std::ofstream File(*mOptions.JsonPath, std::ios::binary | std::ios::trunc);
    File << RunReport(mOutcomes, NonVolatile(mStore.All()), mResults).dump(2) << "\n";
    // A report that cannot be written does not change the exit status.
    if (!File) mErr << "qvsim: cannot write " << *mOptions.JsonPath << "\n";
  }

  // A run without results returns 0 however its boots ended. Five results with two failures print
  // "3 met, 2 failed" and return 1.
  int Finish() {
    size_t Failed = 0;
    for (const ExpectationResult &Result : mResults) {
      mOut << ExpectationText(Result);
      Failed += Result.Ok ? 0 : 1;
    }
    if (mResults.empty()) return 0;
    mOut << "expectations: " << mResults.size() - Failed << " met, " << Failed << " failed\n";
    return Failed == 0 ? 0 : 1;
  }

  const RunOptions &mOptions;
  std::ostream &mOut;
  std::ostream &mErr;
  // Members are built in declaration order, and it matters: a scenario that fails to parse throws
  // before any state directory is created, mMachine needs mClock, and mComponents needs both
  // mScenario and mState.
  Scenario mScenario;
  StateDirectory mState;
  VirtualClock mClock;
  VariableStore mStore;
  Machine mMachine;
  MachineComponents mComponents;
  std::vector<BootOutcome> mOutcomes;
  std::vector<ExpectationResult> mResults;
  std::vector<Variable> mFoundStore; // the store as the run found it, before any boot
};

} // namespace

int RunCommand(const RunOptions &Options, std::ostream &Out, std::ostream &Err) {
  try {
    // The temporary Run is destroyed by the end of this statement, or while an exception unwinds,
    // and takes a temporary state directory with it.
    return Run(Options, Out, Err).Execute();
  } catch (const BadInput &Problem) {
    Err << "qvsim: " << Problem.Message << "\n";
    return 2;
  }
}

} // namespace qv::host::qvsim
