/*
 * Puts argument and readiness checks in front of the boot services for protocols, handles and
 * events, and searches the system table's configuration tables. Service results land in locals
 * first, so a failed call leaves the caller's variables alone. LocateProtocolOrNotify does its
 * work through LocateOrArm at a raised TPL and ends with either an interface or an armed event.
 * AnnounceProtocol and SignalEventGroup serve the other side: they wake listeners by means of a
 * short-lived handle or event.
 */
#include "kit/Protocol.h"

#include "kit/Globals.h"

namespace {

EFI_STATUS LocateOrArm(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, VOID *Context, VOID **Interface,
                       EventOwner *Event, VOID **Registration) {
  VOID *Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, nullptr, &Found);
  if (Status == EFI_SUCCESS) {
    *Interface = Found;
    return EFI_SUCCESS;
  }
  // Only absence is worth waiting for; other failures go back to the caller with nothing armed.
  if (Status != EFI_NOT_FOUND) return Status;
  EFI_EVENT NewEvent = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &NewEvent));
  // Owns the event from here on, so a failed registration closes it on return.
  EventOwner Armed(NewEvent);
  VOID *Key = nullptr;
  RETURN_IF_ERROR(gBS->RegisterProtocolNotify(Protocol, Armed.Get(), &Key));
  // Handed over only after both calls succeeded. Reset also closes whatever event the caller's
  // owner held before.
  Event->Reset(Armed.Release());
  *Registration = Key;
  // Not a failure here: it tells the caller that the event is armed.
  return EFI_NOT_FOUND;
}

} // namespace

VOID EventOwner::Reset(EFI_EVENT Event) {
  // Without boot services there is no CloseEvent to call, so the old event is merely forgotten.
  if (mEvent != nullptr && gBS != nullptr) (void)gBS->CloseEvent(mEvent);
  mEvent = Event;
}

EFI_STATUS LocateProtocolByGuid(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  VOID *Found = nullptr;
  RETURN_IF_ERROR(gBS->LocateProtocol(Protocol, Registration, &Found));
  *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  VOID *Found = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Handle, Protocol, &Found));
  *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS OpenProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                              EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  VOID *Found = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Handle, Protocol, &Found, AgentHandle, ControllerHandle, Attributes));
  // Interface is null here only for a TEST_PROTOCOL open, which asks whether the handle has the
  // protocol and hands out no pointer.
  if (Interface != nullptr) *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                              PoolPtr<EFI_HANDLE> *Handles, UINTN *Count) {
  if (Handles == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  UINTN Found = 0;
  EFI_HANDLE *Buffer = nullptr;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(SearchType, Protocol, SearchKey, &Found, &Buffer));
  // The service allocates the array from pool and leaves freeing it to the caller, hence the
  // PoolPtr. The array held before is freed only now, after the new look-up has succeeded.
  Handles->Reset(Buffer);
  *Count = Found;
  return EFI_SUCCESS;
}

EFI_STATUS LocateProtocolOrNotify(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, VOID *Context, VOID **Interface,
                                  EventOwner *Event, VOID **Registration) {
  if (Protocol == nullptr || Notify == nullptr || Interface == nullptr || Event == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (gBS == nullptr) return EFI_NOT_READY;
  // A timer-driven TPL_CALLBACK notify of another driver could install the protocol between the
  // look-up and the registration, and its arrival would be missed; at TPL_CALLBACK it cannot.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // LocateOrArm has several early returns; they all come back here, so the TPL is restored on each
  // of them.
  EFI_STATUS Status = LocateOrArm(Protocol, Notify, Context, Interface, Event, Registration);
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS AnnounceProtocol(const EFI_GUID *Protocol) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  // A null handle asks the service to create a new one; it disappears again when its only protocol
  // is uninstalled.
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, nullptr));
  return gBS->UninstallProtocolInterface(Handle, Protocol, nullptr);
}

namespace {
// An EVT_NOTIFY_SIGNAL event cannot be created without a notify function, so this one exists to be
// passed and does nothing.
VOID EFIAPI IgnoreGroupSignal(EFI_EVENT, VOID *) {}
} // namespace

EFI_STATUS SignalEventGroup(const EFI_GUID *Group) {
  if (Group == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  if (gBS->CreateEventEx == nullptr) return EFI_UNSUPPORTED;
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreGroupSignal, nullptr, Group, &Event));
  (void)gBS->SignalEvent(Event);
  (void)gBS->CloseEvent(Event);
  return EFI_SUCCESS;
}

EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  if (Guid == nullptr || Table == nullptr) return EFI_INVALID_PARAMETER;
  if (gST == nullptr) return EFI_NOT_READY;
  // The first entry with a matching GUID wins.
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    if (gST->ConfigurationTable[Index].VendorGuid == *Guid) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
