// The power-on password check: a boot with a power-on password set must show its prompt, which
// only the full path does.
#include "BriskBoot.h"
#include "SecuritySettings.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

QV_POWER_ON_PASSWORD LookUpPowerOnPassword(SECURITY_SETTINGS_PROTOCOL *Security) {
  if (Security->GetPasswordRecord == nullptr) return QvPowerOnPasswordUnknown;
  SECURITY_PASSWORD_RECORD Record;
  ZeroMem(&Record, sizeof(Record));
  UINTN Size = sizeof(Record);
  UINT64 Count = 0;
  EFI_STATUS Status = Security->GetPasswordRecord(SECURITY_POWER_ON_ACCOUNT, u"", &Size, &Record, &Count);
  // The record names an account; clear it all the same before the stack is reused.
  SecureZeroMem(&Record, sizeof(Record));
  return ClassifyPowerOnPasswordLookup(Status, Count);
}

// Stays armed until the service is there, so an early signal does not lose the check.
VOID EFIAPI OnSecuritySettings(EFI_EVENT Event, VOID *Context) {
  SECURITY_SETTINGS_PROTOCOL *Security = nullptr;
  if (EFI_ERROR(LocateProtocol(&Security)) || Security == nullptr) return;
  (void)gBS->CloseEvent(Event);
  if (LookUpPowerOnPassword(Security) != QvPowerOnPasswordNone) InstallFullBootMarker();
}

} // namespace

// A set password must not slip through on an answer we cannot read: only "no such account" and an
// empty result count as none.
QV_POWER_ON_PASSWORD ClassifyPowerOnPasswordLookup(EFI_STATUS Status, UINT64 Count) {
  if (Status == EFI_SUCCESS) return Count >= 1 ? QvPowerOnPasswordSet : QvPowerOnPasswordNone;
  if (Status == EFI_BUFFER_TOO_SMALL) return QvPowerOnPasswordSet;
  if (Status == EFI_NOT_FOUND) return QvPowerOnPasswordNone;
  return QvPowerOnPasswordUnknown;
}

EFI_STATUS ArmPowerOnPasswordCheck() {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSecuritySettings, nullptr, &Event));
  VOID *Registration = nullptr;
  EFI_STATUS Status = gBS->RegisterProtocolNotify(&SECURITY_SETTINGS_PROTOCOL::Guid, Event, &Registration);
  if (EFI_ERROR(Status)) {
    (void)gBS->CloseEvent(Event);
    return Status;
  }
  // The one signal, delivered at once: a service already there decides before FAST_BOOT_PROTOCOL
  // is offered.
  OnSecuritySettings(Event, nullptr);
  return EFI_SUCCESS;
}
