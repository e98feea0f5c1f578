// Typed protocol look-up through the cached boot services (gBS), the wait for a protocol that is not
// installed yet, and the owner that closes an event.
//
// The typed forms take the GUID from T::Guid, so an interface cannot be paired with the wrong GUID.
// Every function returns EFI_NOT_READY while the boot services are not cached, and writes its
// out-parameters only on success (LocateProtocolOrNotify: as documented there).
#pragma once

#include "kit/Memory.h"
#include "kit/Status.h"
#include "uefi/SystemTable.h"

// Move-only owner of an event: CloseEvent on destruction, Release() hands it out.
class EventOwner {
public:
  EventOwner() = default;
  explicit EventOwner(EFI_EVENT Event) : mEvent(Event) {}
  EventOwner(const EventOwner &) = delete;
  EventOwner &operator=(const EventOwner &) = delete;
  EventOwner(EventOwner &&Other) : mEvent(Other.Release()) {}
  EventOwner &operator=(EventOwner &&Other) {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~EventOwner() { Reset(); }

  EFI_EVENT Get() const { return mEvent; }
  explicit operator bool() const { return mEvent != nullptr; }
  EFI_EVENT Release() {
    EFI_EVENT Event = mEvent;
    mEvent = nullptr;
    return Event;
  }
  // Closes the event held so far, then holds Event.
  VOID Reset(EFI_EVENT Event = nullptr);

private:
  EFI_EVENT mEvent = nullptr;
};

// ---- By GUID
// LocateProtocol: EFI_SUCCESS with *Interface; EFI_NOT_FOUND; EFI_INVALID_PARAMETER for a null argument.
[[nodiscard]] EFI_STATUS LocateProtocolByGuid(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// HandleProtocol: EFI_SUCCESS with *Interface; EFI_UNSUPPORTED when Handle lacks it; EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
// OpenProtocol; Interface may be null only with EFI_OPEN_PROTOCOL_TEST_PROTOCOL.
//   EFI_SUCCESS            opened (*Interface written when Interface is not null).
//   EFI_INVALID_PARAMETER  Protocol null, or Interface null without TEST_PROTOCOL.
//   anything else          OpenProtocol's own status (EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_ALREADY_STARTED).
[[nodiscard]] EFI_STATUS OpenProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                            EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
// LocateHandleBuffer into an owned array.
//   EFI_SUCCESS            *Handles owns *Count handles (Count >= 1).
//   EFI_INVALID_PARAMETER  Handles or Count null.
//   EFI_NOT_FOUND          no handle matches.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
[[nodiscard]] EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                            VOID *SearchKey, PoolPtr<EFI_HANDLE> *Handles, UINTN *Count);

// Looks Protocol up; when it is absent, arms Notify for its arrival: an EVT_NOTIFY_SIGNAL event at
// TPL_CALLBACK with Context, registered for Protocol. Notify then looks the protocol up again, with
// LocateProtocol and the registration key, and closes the event once it has what it waits for.
// Call at TPL_CALLBACK or below.
//   EFI_SUCCESS            present: *Interface written; no event created.
//   EFI_NOT_FOUND          absent: *Event owns the armed event and *Registration holds the key.
//   EFI_INVALID_PARAMETER  an argument is null.
//   anything else          CreateEvent's or RegisterProtocolNotify's status; no event is left behind.
[[nodiscard]] EFI_STATUS LocateProtocolOrNotify(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                                VOID **Interface, EventOwner *Event, VOID **Registration);

// Installs Protocol with a NULL interface on a new handle and uninstalls it at once, so that every
// protocol-notify listener of Protocol is signalled. A listener running at a TPL above the caller's
// runs after the handle is gone, so listeners take the signal itself as the news.
//   EFI_SUCCESS            installed and uninstalled.
//   EFI_INVALID_PARAMETER  Protocol null.
//   anything else          InstallProtocolInterface's or UninstallProtocolInterface's status.
[[nodiscard]] EFI_STATUS AnnounceProtocol(const EFI_GUID *Protocol);

// Signals the event group Group through an event of its own in the group (notify at TPL_CALLBACK,
// an empty handler), closed again at once, so every member of the group is notified.
//   EFI_SUCCESS            signalled.
//   EFI_INVALID_PARAMETER  Group null.
//   EFI_UNSUPPORTED        the boot services have no CreateEventEx (before UEFI 2.0).
//   anything else          CreateEventEx's status.
[[nodiscard]] EFI_STATUS SignalEventGroup(const EFI_GUID *Group);

// ---- Typed by T::Guid (statuses as the GUID forms)
template <class T> [[nodiscard]] EFI_STATUS LocateProtocol(T **Interface, VOID *Registration = nullptr) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  VOID *Found = nullptr;
  RETURN_IF_ERROR(LocateProtocolByGuid(&T::Guid, Registration, &Found));
  *Interface = static_cast<T *>(Found);
  return EFI_SUCCESS;
}

template <class T> [[nodiscard]] EFI_STATUS HandleProtocol(EFI_HANDLE Handle, T **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  VOID *Found = nullptr;
  RETURN_IF_ERROR(HandleProtocolByGuid(Handle, &T::Guid, &Found));
  *Interface = static_cast<T *>(Found);
  return EFI_SUCCESS;
}

template <class T>
[[nodiscard]] EFI_STATUS OpenProtocol(EFI_HANDLE Handle, T **Interface, EFI_HANDLE AgentHandle,
                                      EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  VOID *Found = nullptr;
  RETURN_IF_ERROR(OpenProtocolByGuid(Handle, &T::Guid, Interface != nullptr ? &Found : nullptr, AgentHandle,
                                     ControllerHandle, Attributes));
  if (Interface != nullptr) *Interface = static_cast<T *>(Found);
  return EFI_SUCCESS;
}

// Handles carrying T.
template <class T> [[nodiscard]] EFI_STATUS LocateHandleBuffer(PoolPtr<EFI_HANDLE> *Handles, UINTN *Count) {
  return LocateHandleBuffer(ByProtocol, &T::Guid, nullptr, Handles, Count);
}

template <class T>
[[nodiscard]] EFI_STATUS LocateProtocolOrNotify(EFI_EVENT_NOTIFY Notify, VOID *Context, T **Interface,
                                                EventOwner *Event, VOID **Registration) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  VOID *Found = nullptr;
  EFI_STATUS Status = LocateProtocolOrNotify(&T::Guid, Notify, Context, &Found, Event, Registration);
  if (Status == EFI_SUCCESS) *Interface = static_cast<T *>(Found);
  return Status;
}

// The configuration table registered under Guid in the cached system table.
//   EFI_SUCCESS            *Table written.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_NOT_READY          the system table is not cached.
//   EFI_NOT_FOUND          no table carries Guid.
[[nodiscard]] EFI_STATUS GetConfigurationTable(const EFI_GUID *Guid, VOID **Table);
