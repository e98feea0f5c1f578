// Whether this boot may take the fast path: eight conditions, checked in a fixed order, the first
// that fails sending the boot down the full path. Then the fast path is armed, and the status
// written for the boot manager.
#include "BootOrderRecords.h"
#include "BriskBoot.h"
#include "bootlib/FastPath.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "kit/Variable.h"

namespace {

// Extended-bank bytes that must both be 0, and the standard-bank register whose bit 1 must be clear.
constexpr UINT8 CMOS_FAST_BOOT_BLOCK_A = 0x6D;
constexpr UINT8 CMOS_FAST_BOOT_BLOCK_B = 0x6E;
constexpr UINT8 CMOS_STANDARD_BLOCK_REGISTER = 0x0E;
constexpr UINT8 CMOS_STANDARD_BLOCK_BIT = 0x02;
// OsIndications bit 0: boot to the firmware user interface.
constexpr UINT64 OS_INDICATIONS_BOOT_TO_FW_UI = 0x1;
// Bytes of QV_BootOptions the conditions read (the Fast Boot switch and the startup delay code).
constexpr UINTN BOOT_OPTIONS_NEEDED = offsetof(QV_BOOT_OPTIONS, StartupDelay) + 1;

constexpr EFI_GUID gMpmPhysicalPresenceGuid = {
    0x8c372886, 0xd814, 0x4e20, {0xa7, 0xc9, 0x88, 0xf1, 0xa7, 0x62, 0x95, 0xfa}};
constexpr CHAR16 MPM_PHYSICAL_PRESENCE_NAME[] = u"MpmResetPhysicalPresence";
constexpr CHAR16 SMC_PHYSICAL_PRESENCE_NAME[] = u"SmcPhysicalPresence";
constexpr CHAR16 OS_INDICATIONS_NAME[] = u"OsIndications";

// What the conditions share: QV_BootOptions, read once.
struct DECISION_INPUTS {
  BOOLEAN BootOptionsReadable; // read, and long enough for the bytes the conditions look at
  QV_BOOT_OPTIONS BootOptions; // zero past the stored bytes
};

BOOLEAN FastBootSwitchedOn(const DECISION_INPUTS &In) { return In.BootOptionsReadable && In.BootOptions.FastBoot == 1; }

BOOLEAN ExtendedBlockBytesClear(const DECISION_INPUTS &) {
  return ReadExtendedCmos(CMOS_FAST_BOOT_BLOCK_A) == 0 && ReadExtendedCmos(CMOS_FAST_BOOT_BLOCK_B) == 0;
}

BOOLEAN StandardBlockBitClear(const DECISION_INPUTS &) {
  return (ReadStandardCmos(CMOS_STANDARD_BLOCK_REGISTER) & CMOS_STANDARD_BLOCK_BIT) == 0;
}

BOOLEAN NoStartupDelay(const DECISION_INPUTS &In) { return In.BootOptions.StartupDelay == 0; }

// A variable that cannot be read asks for nothing.
BOOLEAN NoFirmwareUiRequest(const DECISION_INPUTS &) {
  UINT64 Indications = 0;
  UINTN Size = sizeof(Indications);
  EFI_STATUS Status = gRT->GetVariable(OS_INDICATIONS_NAME, &gEfiGlobalVariableGuid, nullptr, &Size, &Indications);
  return EFI_ERROR(Status) || (Indications & OS_INDICATIONS_BOOT_TO_FW_UI) == 0;
}

BOOLEAN FastBootFlagArmed(const DECISION_INPUTS &) {
  return (ReadExtendedCmos(QV_CMOS_FAST_BOOT_FLAG) & QV_CMOS_FAST_BOOT_FLAG_BIT) != 0;
}

// Absent is no request; a variable that is there but does not read into its one byte (too long,
// a device error) may be one, so it fails.
BOOLEAN NoMpmPresenceRequest(const DECISION_INPUTS &) {
  UINT8 Request = 0;
  UINTN Size = sizeof(Request);
  EFI_STATUS Status = gRT->GetVariable(MPM_PHYSICAL_PRESENCE_NAME, &gMpmPhysicalPresenceGuid, nullptr, &Size, &Request);
  if (Status == EFI_NOT_FOUND) return TRUE;
  return !EFI_ERROR(Status) && Request == 0;
}

BOOLEAN NoSmcPresenceRequest(const DECISION_INPUTS &) {
  PoolPtr<UINT8> Request;
  UINTN Size = 0;
  EFI_STATUS Status =
      GetVariable2(SMC_PHYSICAL_PRESENCE_NAME, &gQvVendorGuid, reinterpret_cast<VOID **>(Request.Receive()), &Size);
  if (Status == EFI_NOT_FOUND) return TRUE;
  return !EFI_ERROR(Status) && Size >= 1 && Request.Get()[0] == 0;
}

struct FAST_BOOT_CONDITION {
  BOOLEAN (*Holds)(const DECISION_INPUTS &In);
};

// In the order they are checked; the ones after a failing condition are not looked at.
const FAST_BOOT_CONDITION mConditions[] = {
    {FastBootSwitchedOn},  {ExtendedBlockBytesClear}, {StandardBlockBitClear}, {NoStartupDelay},
    {NoFirmwareUiRequest}, {FastBootFlagArmed},       {NoMpmPresenceRequest},  {NoSmcPresenceRequest},
};

DECISION_INPUTS ReadDecisionInputs() {
  DECISION_INPUTS In = {};
  PoolPtr<UINT8> Stored;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(QV_BOOT_OPTIONS_NAME, &gQvVendorGuid, reinterpret_cast<VOID **>(Stored.Receive()), &Size)))
    return In;
  if (Size < BOOT_OPTIONS_NEEDED) return In;
  In.BootOptionsReadable = TRUE;
  CopyMem(&In.BootOptions, Stored.Get(), Size < sizeof(In.BootOptions) ? Size : sizeof(In.BootOptions));
  return In;
}

BOOLEAN FastPathWanted() {
  const DECISION_INPUTS In = ReadDecisionInputs();
  for (const FAST_BOOT_CONDITION &Condition : mConditions) {
    if (!Condition.Holds(In)) return FALSE;
  }
  return TRUE;
}

} // namespace

VOID InstallFullBootMarker() {
  VOID *Marker = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gQvFullBootMarkerGuid, nullptr, &Marker))) return;
  EFI_HANDLE Handle = nullptr;
  // The marker counts by its presence alone, so it carries no interface.
  (void)gBS->InstallMultipleProtocolInterfaces(&Handle, &gQvFullBootMarkerGuid, nullptr, nullptr);
}

VOID RunFastBootDecision() {
  if (!FastPathWanted()) InstallFullBootMarker();
  // Another driver's marker, or the platform's query, may still say no: the shared test decides.
  if (IsFastPathBoot()) (void)ArmPowerOnPasswordCheck();
  // A power-on password found just now has sent the boot down the full path: the fast service is
  // not offered then. A failed installation leaves the flag as it was and gives no hint.
  if (IsFastPathBoot() && !EFI_ERROR(InstallFastBootProtocol())) {
    (void)ArmSataPortHint();
    SetFastBootFlag();
  }
  ArmFastBootStatus();
}

namespace {

// Stays armed until the variable services are there: closing on an early signal would lose the
// decision for the whole boot.
VOID EFIAPI OnVariableArch(EFI_EVENT Event, VOID *Context) {
  VOID *VariableArch = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiVariableArchProtocolGuid, nullptr, &VariableArch))) return;
  (void)gBS->CloseEvent(Event);
  RunFastBootDecision();
}

} // namespace

EFI_STATUS ArmFastBootDecision() {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariableArch, nullptr, &Event));
  VOID *Registration = nullptr;
  EFI_STATUS Status = gBS->RegisterProtocolNotify(&gEfiVariableArchProtocolGuid, Event, &Registration);
  if (EFI_ERROR(Status)) {
    (void)gBS->CloseEvent(Event);
    return Status;
  }
  // Signalled once, so the decision runs at once when the variable services are already there.
  return gBS->SignalEvent(Event);
}
