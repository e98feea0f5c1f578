// The boot runner: one boot of the emulated machine from the platform's tables to the end of the boot
// manager, or to whatever ended it first.
#include "core/Boot.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "bootlib/MemoryTypeInformation.h"
#include "console/Console.h"
#include "core/Core.h"
#include "core/StatusCodes.h"
#include "runtime/Platform.h"
#include "uefi/BdsArch.h"

namespace qv::host {

namespace {

constexpr UINTN kBootManagerWatchdogSeconds = 5 * 60; // UEFI: armed around each boot option's StartImage

std::string StatusHex(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%" PRIX64, static_cast<uint64_t>(Status));
  return Text;
}

// The dispatch order the seed and boot index pick; Fisher-Yates written out so the order is the same
// with every standard library.
std::vector<size_t> ShuffledOrder(const BootRequest &Request) {
  std::vector<size_t> Order(Request.Drivers.size());
  for (size_t I = 0; I < Order.size(); ++I)
    Order[I] = I;
  std::seed_seq Seed{static_cast<uint32_t>(Request.Seed), static_cast<uint32_t>(Request.Seed >> 32), Request.Index};
  std::mt19937_64 Rng(Seed);
  for (size_t I = Order.size(); I > 1; --I)
    std::swap(Order[I - 1], Order[Rng() % I]);
  return Order;
}

DriverResult PendingResult(const BootImage &Image) {
  DriverResult R;
  R.Name = Image.Name;
  R.Path = Image.Path;
  return R;
}

// Volatile, as firmware derives it at every boot from its keys and setup mode.
void PutSecureBootVariable(VariableStore &Store) {
  constexpr uint32_t kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Store.Put({u"SecureBoot", gEfiGlobalVariableGuid, kBsRt, {1}});
}

void InstallPlatformTables(Core &C) {
  struct Table {
    const EFI_GUID *Guid;
    VOID *Data;
  };
  const Table Tables[] = {
      {&gEfiHobListGuid, PlatformHobList()},
      {&gEfiDxeServicesTableGuid, PlatformDxeServices()},
      {&gEfiPiSmmCommunicationRegionTableGuid, PlatformSmmRegionTable()},
      {&QV_HOST_MACHINE_TABLE::Guid, PlatformMachineTable()},
      {&gQvMemoryTypeInformationGuid, PlatformMemoryTypeUse()},
  };
  for (const Table &T : Tables) {
    if (T.Data != nullptr) (void)C.InstallConfigurationTable(T.Guid, T.Data);
  }
  InstallStatusCodeRecorder(C);
  if (EFI_SMM_COMMUNICATION_PROTOCOL *Smm = PlatformSmmCommunication()) {
    EFI_HANDLE Handle = nullptr;
    (void)C.InstallProtocolInterface(&Handle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, Smm);
  }
}

void StartComponents(Core &C, const BootRequest &Request) {
  for (BootComponent *Component : Request.Components) {
    EFI_HANDLE Image = C.CreateComponentImage(Component->Name());
    Component->Start(Image, C.SystemTable());
  }
}

// Everything below runs inside the guarded region, where a reset may unwind at any call into image
// code: results go straight into the outcome, never into locals that own memory.
void DispatchDrivers(Core &C, BootOutcome &Out) {
  for (DriverResult &R : Out.Drivers) {
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = C.LoadHostFile(R.Path, R.Name, &Image, R.Error);
    if (EFI_ERROR(Status)) {
      R.Status = Status;
      C.Log(R.Name + ": not loaded: " + R.Error);
      continue;
    }
    R.Loaded = true;
    R.Status = C.StartImage(Image, nullptr, nullptr);
    if (EFI_ERROR(R.Status)) C.Log(R.Name + ": entry point returned " + StatusHex(R.Status));
  }
}

void RunApplication(Core &C, DriverResult &R) {
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = C.LoadHostFile(R.Path, R.Name, &Image, R.Error);
  if (EFI_ERROR(Status)) {
    R.Status = Status;
    C.Log(R.Name + ": not loaded: " + R.Error);
    return;
  }
  R.Loaded = true;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  (void)C.SetWatchdogTimer(kBootManagerWatchdogSeconds, 0, 0, nullptr);
  R.Status = C.StartImage(Image, &ExitDataSize, &ExitData);
  if (!C.BootServicesActive()) return;
  (void)C.SetWatchdogTimer(0, 0, 0, nullptr);
  if (ExitData != nullptr) {
    C.Log(R.Name + ": exit data: " + Utf8FromUtf16(ExitData, ExitDataSize / sizeof(CHAR16)));
    (void)C.FreePool(ExitData, "core");
  }
  C.Log(R.Name + ": returned " + StatusHex(R.Status));
}

// A boot manager takes BootNext for this boot only: a two-byte option number becomes BootCurrent, and
// BootNext goes in any case, so a malformed one cannot stick either.
void ConsumeBootNext(Core &C) {
  EFI_RUNTIME_SERVICES *Rt = C.SystemTable()->RuntimeServices;
  if (Rt == nullptr) return;
  UINT16 Option = 0;
  UINTN Size = sizeof(Option);
  EFI_STATUS Status = Rt->GetVariable(u"BootNext", &gEfiGlobalVariableGuid, nullptr, &Size, &Option);
  if (Status == EFI_NOT_FOUND) return;
  if (Status == EFI_SUCCESS && Size == sizeof(Option)) {
    constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    Status = Rt->SetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, kBsRt, sizeof(Option), &Option);
    if (EFI_ERROR(Status)) C.Log("boot manager: BootCurrent not set: " + StatusHex(Status));
  }
  Status = Rt->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (EFI_ERROR(Status)) C.Log("boot manager: BootNext not deleted: " + StatusHex(Status));
}

// A platform boot manager image installs the BDS architectural protocol; the machine is then its
// own, and the emulator's steps (BootNext, ReadyToBoot, the scenario's applications) stand aside.
bool RunPlatformBootManager(Core &C) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(C.LocateProtocol(&EFI_BDS_ARCH_PROTOCOL::Guid, nullptr, &Interface)) || Interface == nullptr)
    return false;
  auto *Bds = static_cast<EFI_BDS_ARCH_PROTOCOL *>(Interface);
  Bds->Entry(Bds);
  return true;
}

void RunBootManager(Core &C, BootOutcome &Out) {
  if (RunPlatformBootManager(C)) return;
  C.RecordEvent("EndOfDxe", "");
  C.SignalGroup(gEfiEndOfDxeEventGroupGuid);
  C.ConnectAll();
  ConsumeBootNext(C);
  C.RecordEvent("ReadyToBoot", "");
  C.SignalGroup(gEfiEventReadyToBootGuid);
  for (DriverResult &R : Out.Applications) {
    // After ExitBootServices nothing else can be started: the OS owns the machine.
    if (!C.BootServicesActive()) break;
    RunApplication(C, R);
  }
}

} // namespace

BootOutcome RunBoot(const BootRequest &Request, VariableStore &Store, Machine &Machine) {
  BootOutcome Out;
  Out.Index = Request.Index;
  Store.BeginBoot();
  Out.VariablesAtStart = Store.All();
  if (Request.SecureBootTrusted) PutSecureBootVariable(Store);
  Machine.BeginBoot();
  BindPlatform(Store, Machine);
  {
    CoreConfig Config;
    Config.Clock = &Machine.Clock;
    Config.RuntimeServices = PlatformRuntimeServices();
    Config.MaxVirtualNs = Request.MaxVirtualNs;
    Config.EnterRuntime = PlatformEnterRuntime;
    Config.SecureBootTrusted = Request.SecureBootTrusted;
    Core C(Config);
    StartConsole(C, Request.Keys, Request.ScreensDir);
    // Platform services that return pool to their callers (GetMemorySpaceMap) take it from this boot.
    PlatformSetBootServices(C.BootServices());
    InstallPlatformTables(C);
    for (const BootImage &Image : Request.PlatformDrivers) {
      Out.DispatchOrder.push_back(Image.Name);
      Out.Drivers.push_back(PendingResult(Image));
    }
    for (size_t Index : ShuffledOrder(Request)) {
      const BootImage &Image = Request.Drivers[Index];
      Out.DispatchOrder.push_back(Image.Name);
      Out.Drivers.push_back(PendingResult(Image));
    }
    for (const BootImage &Image : Request.Applications)
      Out.Applications.push_back(PendingResult(Image));

    std::optional<BootEnd> End = C.RunGuarded([&] {
      StartComponents(C, Request);
      DispatchDrivers(C, Out);
      RunBootManager(C, Out);
    });
    Out.End = End.value_or(BootEnd{});
    // Before the components go: their handles' device paths live in their memory.
    Out.Handles = C.SnapshotHandles();
    if (Request.Report) Request.Report(Out);
    for (BootComponent *Component : Request.Components)
      Component->Stop();
    // While the images are still known: what a started driver holds is resident, not lost.
    Out.Pool = C.PoolProblems();
    Out.ImagesNotStarted = C.ImagesNotStarted();
    C.UnloadAllImages();
    Out.Events = C.Events;
    Out.Screens = FinishConsole(C);
    Out.Console = C.Console;
    Out.Log = C.LogLines;
  }
  Out.Smm = Machine.SmmLog;
  Out.VariablesWritten = Store.Writes();
  Out.NvWrites = Store.NvWrites();
  Out.Variables = Store.All();
  UnbindPlatform();
  return Out;
}

} // namespace qv::host
