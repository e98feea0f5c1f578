// The core object: system table and its header CRCs, configuration tables, boot control, and the
// small services that belong to no other file (CRC, CopyMem, SetMem).
#include "core/Core.h"
#include "core/PoolAudit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/Crc32.h"

namespace qv::host {

namespace {

Core *gCurrentCore = nullptr;

CHAR16 mFirmwareVendor[] = u"qvsim";

EFI_STATUS EFIAPI CalculateCrc32Shim(const VOID *Data, UINTN DataSize, UINT32 *Crc) {
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) return EFI_INVALID_PARAMETER;
  *Crc = ComputeCrc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemShim(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemShim(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) std::memset(Buffer, Value, Size);
}

EFI_STATUS EFIAPI InstallConfigurationTableShim(const EFI_GUID *Guid, VOID *Table) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->InstallConfigurationTable(Guid, Table);
}

} // namespace

Core *CurrentCore() { return gCurrentCore; }

Core *ServiceCore() {
  Core *C = gCurrentCore;
  return C != nullptr && C->BootServicesActive() ? C : nullptr;
}

ProtocolEntry *HandleRecord::Find(const EFI_GUID &Guid) const {
  for (const auto &P : Protocols) {
    if (P->Guid == Guid) return P.get();
  }
  return nullptr;
}

Core::Core(const CoreConfig &Config) : mConfig(Config) {
  if (gCurrentCore != nullptr || Config.Clock == nullptr) {
    std::fprintf(stderr, "qv core: a second core, or a core without a clock\n");
    std::abort();
  }
  gCurrentCore = this;

  mBootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  mBootServices.Hdr.Revision = EFI_2_100_SYSTEM_TABLE_REVISION;
  mBootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  FillPoolServices(mBootServices);
  FillEventServices(mBootServices);
  FillProtocolServices(mBootServices);
  FillLocateServices(mBootServices);
  FillDriverModelServices(mBootServices);
  FillImageServices(mBootServices);
  mBootServices.InstallConfigurationTable = InstallConfigurationTableShim;
  mBootServices.CalculateCrc32 = CalculateCrc32Shim;
  mBootServices.CopyMem = CopyMemShim;
  mBootServices.SetMem = SetMemShim;

  mSystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  mSystemTable.Hdr.Revision = EFI_2_100_SYSTEM_TABLE_REVISION;
  mSystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  mSystemTable.FirmwareVendor = mFirmwareVendor;
  mSystemTable.FirmwareRevision = 0x00010000;
  mSystemTable.RuntimeServices = Config.RuntimeServices;
  mSystemTable.BootServices = &mBootServices;
  mBootStartNs = Config.Clock->NowNs;

  CreateCoreImage();
  InstallConsole();
  InstallPoolAudit(*this);
  UpdateTableCrcs();
}

Core::~Core() {
  // Images first: their Unload functions are not called (the machine is going away), but their
  // modules are closed so the next boot gets fresh module globals.
  UnloadAllImages();
  for (auto &[Address, Block] : mPool)
    std::free(reinterpret_cast<void *>(Address));
  mPool.clear();
  ReleaseAllPages();
  mScratch.clear();
  gCurrentCore = nullptr;
}

void Core::UpdateTableCrcs() {
  mBootServices.Hdr.CRC32 = 0;
  mBootServices.Hdr.CRC32 = ComputeCrc32(&mBootServices, sizeof(mBootServices));
  mSystemTable.NumberOfTableEntries = mConfigTables.size();
  mSystemTable.ConfigurationTable = mConfigTables.empty() ? nullptr : mConfigTables.data();
  mSystemTable.Hdr.CRC32 = 0;
  mSystemTable.Hdr.CRC32 = ComputeCrc32(&mSystemTable, sizeof(mSystemTable));
}

EFI_STATUS Core::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  auto Existing = mConfigTables.begin();
  while (Existing != mConfigTables.end() && !(Existing->VendorGuid == *Guid))
    ++Existing;
  if (Existing == mConfigTables.end()) {
    if (Table == nullptr) return EFI_NOT_FOUND;
    mConfigTables.push_back({*Guid, Table});
  } else if (Table == nullptr) {
    mConfigTables.erase(Existing);
  } else {
    Existing->VendorTable = Table;
  }
  UpdateTableCrcs();
  // Consumers of a table wait on the event group named by its GUID.
  SignalGroup(*Guid);
  return EFI_SUCCESS;
}

std::optional<BootEnd> Core::RunGuarded(const std::function<void()> &Body) {
  jmp_buf Frame;
  jmp_buf *Saved = mEndFrame;
  mEndFrame = &Frame;
  if (setjmp(Frame) == 0) {
    Body();
    mEndFrame = Saved;
    return std::nullopt;
  }
  mEndFrame = Saved;
  // Whatever was running is gone: the images' frames were skipped by the unwind.
  for (ImageRecord *Image : mRunning) {
    Image->Running = false;
    Image->ExitFrame = nullptr;
  }
  mRunning.clear();
  mTpl = TPL_APPLICATION;
  return mEnded;
}

void Core::EndBoot(const BootEnd &End) {
  if (mEndFrame == nullptr) {
    std::fprintf(stderr, "qv core: the boot ended (%s: %s) outside a guarded run\n", BootEndKindName(End.Kind),
                 End.Detail.c_str());
    std::abort();
  }
  // The caller's frame is skipped by the unwind, so its BootEnd is never destroyed: take its string
  // buffer rather than copy it, and nothing is left behind to leak.
  mEnded = std::move(const_cast<BootEnd &>(End));
  std::longjmp(*mEndFrame, 1);
}

void Core::RecordEvent(const std::string &Name, const std::string &Detail) {
  Events.push_back({Name, Detail, mConfig.Clock->NowUs()});
}

void Core::Log(const std::string &Line) { LogLines.push_back(Line); }

// The hooks of BootControl.h live here, in the object every boot pulls in, so the runtime layer's
// calls to them resolve whenever a core is linked.
void EndCurrentBoot(const BootEnd &End) {
  Core *C = CurrentCore();
  if (C == nullptr) {
    std::fprintf(stderr, "qv core: EndCurrentBoot (%s) while no boot runs\n", BootEndKindName(End.Kind));
    std::abort();
  }
  C->EndBoot(End);
}

void RecordBootEvent(const std::string &Name, const std::string &Detail) {
  if (Core *C = CurrentCore()) C->RecordEvent(Name, Detail);
}

void BootLog(const std::string &Line) {
  if (Core *C = CurrentCore()) C->Log(Line);
}

} // namespace qv::host
