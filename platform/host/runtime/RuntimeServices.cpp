// The runtime services table: EFIAPI shims over the bound variable store, the RTC in the machine's
// CMOS, and ResetSystem, which ends the boot.
#include <string>

#include "core/BootControl.h"
#include "runtime/Crc32.h"
#include "runtime/HostText.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"
#include "runtime/Rtc.h"

namespace qv::host {
namespace {

struct ResetKind {
  EFI_RESET_TYPE Type;
  BootEndKind End;
  const char *Name;
};

const ResetKind kResetKinds[] = {
    {EfiResetCold, BootEndKind::ResetCold, "EfiResetCold"},
    {EfiResetWarm, BootEndKind::ResetWarm, "EfiResetWarm"},
    {EfiResetShutdown, BootEndKind::ResetShutdown, "EfiResetShutdown"},
    {EfiResetPlatformSpecific, BootEndKind::ResetPlatformSpecific, "EfiResetPlatformSpecific"},
};

// Reset data starts with a NUL-terminated string (optionally followed by binary data); a string that
// runs to the end of DataSize without its NUL is taken as far as it goes.
std::string ResetDetail(UINTN DataSize, const VOID *ResetData) {
  if (ResetData == nullptr || DataSize < sizeof(CHAR16)) return "";
  const auto *Bytes = static_cast<const uint8_t *>(ResetData);
  std::u16string Text;
  for (UINTN Offset = 0; Offset + 1 < DataSize; Offset += 2) {
    const char16_t C = char16_t(Bytes[Offset] | Bytes[Offset + 1] << 8);
    if (C == 0) break;
    Text.push_back(C);
  }
  return Utf8FromUtf16(Text);
}

VariableStore *Store() { return BoundPlatform().Store; }

EFI_STATUS EFIAPI GetTimeShim(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  Machine *M = BoundPlatform().Hardware;
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  if (M == nullptr || !RtcGetTime(*M, *Time)) return EFI_DEVICE_ERROR;
  if (Capabilities != nullptr) {
    // One-second registers; 50 ppm, in the units of 1e-6 ppm the field uses.
    *Capabilities = {1, 50000000, FALSE};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimeShim(EFI_TIME *Time) {
  Machine *M = BoundPlatform().Hardware;
  if (Time == nullptr || !RtcTimeIsValid(*Time)) return EFI_INVALID_PARAMETER;
  if (M == nullptr) return EFI_DEVICE_ERROR;
  RtcSetTime(*M, *Time);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTimeShim(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTimeShim(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI SetVirtualAddressMapShim(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointerShim(UINTN, VOID **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetVariableShim(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                  VOID *Data) {
  if (Store() == nullptr) return EFI_DEVICE_ERROR;
  uint64_t Size = DataSize != nullptr ? *DataSize : 0;
  const EFI_STATUS Status = Store()->GetVariable(Name, Guid, Attributes, DataSize != nullptr ? &Size : nullptr, Data);
  if (DataSize != nullptr) *DataSize = Size;
  return Status;
}

EFI_STATUS EFIAPI GetNextVariableNameShim(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (Store() == nullptr) return EFI_DEVICE_ERROR;
  uint64_t Size = NameSize != nullptr ? *NameSize : 0;
  const EFI_STATUS Status = Store()->GetNextVariableName(NameSize != nullptr ? &Size : nullptr, Name, Guid);
  if (NameSize != nullptr) *NameSize = Size;
  return Status;
}

EFI_STATUS EFIAPI SetVariableShim(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                  const VOID *Data) {
  if (Store() == nullptr) return EFI_DEVICE_ERROR;
  return Store()->SetVariable(Name, Guid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfoShim(UINT32 Attributes, UINT64 *MaxStorage, UINT64 *Remaining, UINT64 *MaxVariable) {
  if (Store() == nullptr) return EFI_DEVICE_ERROR;
  if (MaxStorage == nullptr || Remaining == nullptr || MaxVariable == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t Storage = 0, Left = 0, Largest = 0;
  const EFI_STATUS Status = Store()->QueryVariableInfo(Attributes, &Storage, &Left, &Largest);
  if (EFI_ERROR(Status)) return Status;
  *MaxStorage = Storage;
  *Remaining = Left;
  *MaxVariable = Largest;
  return EFI_SUCCESS;
}

// The high half of the platform's monotonic count; it only moves forward within a run.
EFI_STATUS EFIAPI GetNextHighMonotonicCountShim(UINT32 *HighCount) {
  static UINT32 mHighCount;
  if (HighCount == nullptr) return EFI_INVALID_PARAMETER;
  *HighCount = ++mHighCount;
  return EFI_SUCCESS;
}

// Types outside the table reset cold, as PC firmware does for a request it does not know.
VOID EFIAPI ResetSystemShim(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData) {
  const ResetKind *Kind = &kResetKinds[0];
  for (const ResetKind &Each : kResetKinds) {
    if (Each.Type == ResetType) Kind = &Each;
  }
  RecordBootEvent("Reset", Kind->Name);
  EndCurrentBoot({Kind->End, ResetStatus, ResetDetail(DataSize, ResetData)});
}

EFI_STATUS EFIAPI UpdateCapsuleShim(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesShim(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

EFI_RUNTIME_SERVICES MakeRuntimeServices() {
  EFI_RUNTIME_SERVICES Table{};
  Table.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_100_SYSTEM_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  Table.GetTime = GetTimeShim;
  Table.SetTime = SetTimeShim;
  Table.GetWakeupTime = GetWakeupTimeShim;
  Table.SetWakeupTime = SetWakeupTimeShim;
  Table.SetVirtualAddressMap = SetVirtualAddressMapShim;
  Table.ConvertPointer = ConvertPointerShim;
  Table.GetVariable = GetVariableShim;
  Table.GetNextVariableName = GetNextVariableNameShim;
  Table.SetVariable = SetVariableShim;
  Table.GetNextHighMonotonicCount = GetNextHighMonotonicCountShim;
  Table.ResetSystem = ResetSystemShim;
  Table.UpdateCapsule = UpdateCapsuleShim;
  Table.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesShim;
  Table.QueryVariableInfo = QueryVariableInfoShim;
  SetTableHeaderCrc(Table.Hdr);
  return Table;
}

} // namespace

// Rebuilt on every call (once per boot), so a driver that hooked a service last boot leaves no trace.
EFI_RUNTIME_SERVICES *PlatformRuntimeServices() {
  static EFI_RUNTIME_SERVICES Table;
  Table = MakeRuntimeServices();
  return &Table;
}

} // namespace qv::host
