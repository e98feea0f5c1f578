// The handle database: installing, replacing and removing protocol interfaces, and the open records
// of OpenProtocol/CloseProtocol with the attribute rules of UEFI 2.10.
#include <algorithm>

#include "core/Core.h"
#include "core/DevicePathUtil.h"

namespace qv::host {

namespace {

// A call may carry exactly 64 pairs; a 65th makes ReadPairs give up, and the service returns
// EFI_INVALID_PARAMETER before it has installed or removed anything.
constexpr size_t kMaxMultiplePairs = 64;
using Pair = std::pair<const EFI_GUID *, VOID *>;

EFI_STATUS EFIAPI InstallProtocolInterfaceShim(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                               VOID *Interface) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->InstallProtocolInterface(Handle, Protocol, Type, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterfaceShim(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old, VOID *New) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->ReinstallProtocolInterface(Handle, Protocol, Old, New);
}

EFI_STATUS EFIAPI UninstallProtocolInterfaceShim(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->UninstallProtocolInterface(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocolShim(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI OpenProtocolShim(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller, UINT32 Attributes) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->OpenProtocol(Handle, Protocol, Interface, Agent, Controller, Attributes);
}

EFI_STATUS EFIAPI CloseProtocolShim(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                    EFI_HANDLE Controller) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->CloseProtocol(Handle, Protocol, Agent, Controller);
}

EFI_STATUS EFIAPI OpenProtocolInformationShim(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->OpenProtocolInformation(Handle, Protocol, Entries, Count, C->OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI ProtocolsPerHandleShim(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->ProtocolsPerHandle(Handle, Buffer, Count, C->OwnerOf(__builtin_return_address(0)));
}

// The pairs are read into a fixed array: a vector would leak if a notify ended the boot meanwhile.
// False when there are more pairs than the array holds.
bool ReadPairs(__builtin_ms_va_list &Args, Pair (&Pairs)[kMaxMultiplePairs], size_t &Count) {
  for (;;) {
    auto *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    // A null GUID ends the list and has no interface after it, so nothing more may be read from
    // Args. The room test follows the read, so 64 pairs and then the null still succeed.
    if (Guid == nullptr) return true;
    auto *Interface = __builtin_va_arg(Args, VOID *);
    if (Count == kMaxMultiplePairs) return false;
    Pairs[Count++] = {Guid, Interface};
  }
}

EFI_STATUS EFIAPI InstallMultipleShim(EFI_HANDLE *Handle, ...) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  Pair Pairs[kMaxMultiplePairs];
  size_t Count = 0;
  // EFIAPI functions take their arguments by the Microsoft x64 convention, where the variable ones
  // are found differently than by the host's va_list, so the ms variants are needed.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  bool Complete = ReadPairs(Args, Pairs, Count);
  __builtin_ms_va_end(Args);
  if (!Complete) return EFI_INVALID_PARAMETER;
  return C->InstallMultipleProtocolInterfaces(Handle, Core::ProtocolPairs(Pairs, Count));
}

EFI_STATUS EFIAPI UninstallMultipleShim(EFI_HANDLE Handle, ...) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  Pair Pairs[kMaxMultiplePairs];
  size_t Count = 0;
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  bool Complete = ReadPairs(Args, Pairs, Count);
  __builtin_ms_va_end(Args);
  if (!Complete) return EFI_INVALID_PARAMETER;
  return C->UninstallMultipleProtocolInterfaces(Handle, Core::ProtocolPairs(Pairs, Count));
}

// True when at least one of Bits is set. With BY_DRIVER | EXCLUSIVE it therefore matches a record
// that has either, not just one that has both.
bool HasAttribute(const OpenRecord &O, UINT32 Bits) { return (O.Attributes & Bits) != 0; }

} // namespace

void FillProtocolServices(EFI_BOOT_SERVICES &Bs) {
  Bs.InstallProtocolInterface = InstallProtocolInterfaceShim;
  Bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceShim;
  Bs.UninstallProtocolInterface = UninstallProtocolInterfaceShim;
  Bs.HandleProtocol = HandleProtocolShim;
  Bs.OpenProtocol = OpenProtocolShim;
  Bs.CloseProtocol = CloseProtocolShim;
  Bs.OpenProtocolInformation = OpenProtocolInformationShim;
  Bs.ProtocolsPerHandle = ProtocolsPerHandleShim;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleShim;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleShim;
}

// The handle is used as a key and never dereferenced, so a null, stale or made-up value yields
// nullptr. Other methods rely on this to check what callers pass in.
HandleRecord *Core::FindHandle(EFI_HANDLE Handle) const {
  auto Found = mHandles.find(Handle);
  return Found == mHandles.end() ? nullptr : Found->second.get();
}

std::vector<EFI_HANDLE> Core::AllHandles() const {
  std::vector<EFI_HANDLE> Handles;
  Handles.reserve(mHandleOrder.size());
  for (const auto &[Serial, Record] : mHandleOrder)
    Handles.push_back(Record);
  return Handles;
}

HandleRecord *Core::NewHandle() {
  auto H = std::make_unique<HandleRecord>();
  H->Serial = mNextSerial++;
  HandleRecord *Raw = H.get();
  mHandles[Raw] = std::move(H);
  mHandleOrder[Raw->Serial] = Raw;
  return Raw;
}

void Core::RemoveHandleIfEmpty(HandleRecord *H) {
  if (!H->Protocols.empty()) return;
  auto Found = mHandles.find(H);
  if (Found == mHandles.end()) return;
  // Kept until the core goes away so the address never names a new handle.
  mRetiredHandles.push_back(std::move(Found->second));
  mHandles.erase(Found);
  // H can still be read after the erase because mRetiredHandles owns the record now.
  mHandleOrder.erase(H->Serial);
}

// Gives each registration for this GUID the new handle and interface, and lets the notify
// functions run once all are queued. Those functions may uninstall what was just installed, so
// callers must not rely on P afterwards.
void Core::NotifyInstalled(HandleRecord *H, ProtocolEntry *P) {
  for (auto &R : mRegistrations) {
    if (!(R->Guid == P->Guid)) continue;
    R->Fresh.push_back({H, P->Interface});
    SignalOne(*R->Event);
  }
  DispatchNotifies();
}

EFI_STATUS Core::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                          VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  HandleRecord *H = nullptr;
  if (*Handle != nullptr) {
    H = FindHandle(*Handle);
    if (H == nullptr || H->Find(*Protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    H = NewHandle();
  }
  auto Entry = std::make_unique<ProtocolEntry>();
  Entry->Guid = *Protocol;
  Entry->Interface = Interface;
  ProtocolEntry *P = Entry.get();
  H->Protocols.push_back(std::move(Entry));
  *Handle = H;
  NotifyInstalled(H, P);
  return EFI_SUCCESS;
}

// Asks every driver that opened P BY_DRIVER to stop, then drops the opens that do not hold the
// interface. EFI_ACCESS_DENIED (after reconnecting what let go) when anything still holds it.
EFI_STATUS Core::ReleaseDriverOpens(HandleRecord *H, ProtocolEntry *P) {
  // Copied because a driver's stop code may remove the interface and free P with it; the check
  // after each disconnect then needs the GUID without touching P.
  EFI_GUID Guid = P->Guid;
  Scratch<std::vector<EFI_HANDLE>> Tried(*this);
  for (;;) {
    EFI_HANDLE Agent = nullptr;
    // The scan starts over after each disconnect, since P->Opens may have changed. Tried ensures
    // an agent is asked once, so a driver that keeps its open cannot hold the loop forever.
    for (const OpenRecord &O : P->Opens) {
      if (HasAttribute(O, EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(Tried->begin(), Tried->end(), O.Agent) == Tried->end()) {
        Agent = O.Agent;
        break;
      }
    }
    if (Agent == nullptr) break;
    Tried->push_back(Agent);
    (void)DisconnectController(H, Agent, nullptr);
    // Compares addresses before P is used again: the disconnect may have removed the interface or
    // the whole handle, or put another entry in its place.
    if (FindHandle(H) != H || H->Find(Guid) != P) return EFI_ACCESS_DENIED;
  }
  constexpr UINT32 kPassive =
      EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  // Only records made purely of passive bits go: BY_HANDLE_PROTOCOL (0x1) masked by ~0x7 gives 0
  // and is dropped, BY_CHILD_CONTROLLER (0x8) stays 0x8 and blocks the removal.
  std::erase_if(P->Opens, [](const OpenRecord &O) { return (O.Attributes & ~kPassive) == 0; });
  if (P->Opens.empty()) return EFI_SUCCESS;
  // Drivers are reconnected only if some were asked to stop. The passive records dropped above are
  // not put back, though the interface stays installed.
  if (!Tried->empty()) (void)ConnectController(H, nullptr, nullptr, TRUE);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS Core::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = H->Find(*Protocol);
  if (P == nullptr || P->Interface != Interface) return EFI_NOT_FOUND;
  EFI_STATUS Status = ReleaseDriverOpens(H, P);
  if (EFI_ERROR(Status)) return Status;
  std::erase_if(H->Protocols, [P](const std::unique_ptr<ProtocolEntry> &E) { return E.get() == P; });
  RemoveHandleIfEmpty(H);
  return EFI_SUCCESS;
}

EFI_STATUS Core::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                            VOID *NewInterface) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = H->Find(*Protocol);
  if (P == nullptr || P->Interface != OldInterface) return EFI_NOT_FOUND;
  EFI_STATUS Status = ReleaseDriverOpens(H, P);
  if (EFI_ERROR(Status)) return Status;
  // Must precede NotifyInstalled, which queues P->Interface for the registrations. The entry
  // itself stays, so it keeps its place on the handle.
  P->Interface = NewInterface;
  NotifyInstalled(H, P);
  // The drivers that let go of the old interface get their chance at the new one.
  (void)ConnectController(H, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS Core::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ProtocolPairs Pairs) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle == nullptr) {
    for (const auto &[Guid, Interface] : Pairs) {
      // LocateDevicePath moves Remaining past the part it could match. If just the end node is
      // left, the whole path is already on some handle and a new one would duplicate it. Remaining
      // is a local copy, so the caller's pointer stays as it was.
      if (!(*Guid == EFI_DEVICE_PATH_PROTOCOL::Guid) || Interface == nullptr) continue;
      auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
      EFI_HANDLE Existing = nullptr;
      if (LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::Guid, &Remaining, &Existing) == EFI_SUCCESS &&
          IsEndNode(Remaining)) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  // Notifications wait until every interface is in place, as they would at TPL_NOTIFY.
  EFI_TPL Saved = mTpl;
  // Raised but never lowered: a caller already above TPL_NOTIFY keeps its level.
  if (mTpl < TPL_NOTIFY) mTpl = TPL_NOTIFY;
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Pairs.size(); ++Installed) {
    Status = InstallProtocolInterface(Handle, Pairs[Installed].first, EFI_NATIVE_INTERFACE, Pairs[Installed].second);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    // Undoes in reverse order. If the pair at index 2 fails, Installed is 2 and the loop removes
    // index 1, then 0. Removing the last one also drops a handle created by this call, which is
    // why *Handle goes back to Original.
    while (Installed-- > 0) {
      (void)UninstallProtocolInterface(*Handle, Pairs[Installed].first, Pairs[Installed].second);
    }
    *Handle = Original;
  }
  // Restored before the dispatch, on success and failure alike, so that the notifications held
  // back can run at the caller's own level.
  mTpl = Saved;
  DispatchNotifies();
  return Status;
}

EFI_STATUS Core::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ProtocolPairs Pairs) {
  size_t Removed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Removed < Pairs.size(); ++Removed) {
    Status = UninstallProtocolInterface(Handle, Pairs[Removed].first, Pairs[Removed].second);
    if (EFI_ERROR(Status)) break;
  }
  if (!EFI_ERROR(Status)) return EFI_SUCCESS;
  // Puts back what was removed, last one first. These are new entries: their former open records
  // are lost, and registrations are notified as for a first install.
  while (Removed-- > 0) {
    EFI_HANDLE Target = Handle;
    (void)InstallProtocolInterface(&Target, Pairs[Removed].first, EFI_NATIVE_INTERFACE, Pairs[Removed].second);
  }
  return EFI_INVALID_PARAMETER;
}

// The core itself is the agent and no controller is named, so repeated calls for one interface
// share a record and raise its OpenCount. The open is passive and does not keep the interface from
// being uninstalled.
EFI_STATUS Core::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, mCoreImage, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS Core::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                              EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // A test hands out nothing, so Interface may be null then. Otherwise it is cleared up front, and
  // among the failures below only EFI_ALREADY_STARTED fills it in.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
  }
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  bool AgentOk = FindHandle(Agent) != nullptr, ControllerOk = FindHandle(Controller) != nullptr;
  // Compares the whole value, not single bits, so a combination without a case of its own, such as
  // EXCLUSIVE | GET_PROTOCOL, is refused.
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    if (!AgentOk || !ControllerOk || Handle == Controller) return EFI_INVALID_PARAMETER;
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!AgentOk || !ControllerOk) return EFI_INVALID_PARAMETER;
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!AgentOk) return EFI_INVALID_PARAMETER;
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *P = H->Find(*Protocol);
  if (P == nullptr) return EFI_UNSUPPORTED;
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;

  auto Any = [P](auto Pred) { return std::any_of(P->Opens.begin(), P->Opens.end(), Pred); };
  bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) {
    // The controller is not compared: one driver opening the same interface again gets
    // EFI_ALREADY_STARTED and the interface, and no record is added or counted.
    if (Any([&](const OpenRecord &O) { return HasAttribute(O, EFI_OPEN_PROTOCOL_BY_DRIVER) && O.Agent == Agent; })) {
      *Interface = P->Interface;
      return EFI_ALREADY_STARTED;
    }
    if (Any([](const OpenRecord &O) {
          return HasAttribute(O, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
        })) {
      return EFI_ACCESS_DENIED;
    }
  } else if (WantsExclusive) {
    constexpr UINT32 kDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
    if (Attributes == kDriverExclusive &&
        Any([&](const OpenRecord &O) { return O.Attributes == kDriverExclusive && O.Agent == Agent; })) {
      *Interface = P->Interface;
      return EFI_ALREADY_STARTED;
    }
    // An exclusive holder is never asked to leave. What remains for the loop below are plain
    // BY_DRIVER opens; passive and child opens do not stand in the way.
    if (Any([](const OpenRecord &O) { return HasAttribute(O, EFI_OPEN_PROTOCOL_EXCLUSIVE); })) {
      return EFI_ACCESS_DENIED;
    }
    // Exclusive access takes the interface from the drivers that hold it, if they let go.
    EFI_GUID Guid = P->Guid;
    for (;;) {
      auto Holder = std::find_if(P->Opens.begin(), P->Opens.end(),
                                 [](const OpenRecord &O) { return HasAttribute(O, EFI_OPEN_PROTOCOL_BY_DRIVER); });
      if (Holder == P->Opens.end()) break;
      EFI_HANDLE HolderAgent = Holder->Agent;
      EFI_STATUS Status = DisconnectController(Handle, HolderAgent, nullptr);
      if (FindHandle(Handle) != H || H->Find(Guid) != P) return EFI_ACCESS_DENIED;
      // Success alone is not enough. If the agent's record were still there, the next pass would
      // find the same holder and the loop might never end.
      if (EFI_ERROR(Status) || Any([&](const OpenRecord &O) {
            return HasAttribute(O, EFI_OPEN_PROTOCOL_BY_DRIVER) && O.Agent == HolderAgent;
          })) {
        return EFI_ACCESS_DENIED;
      }
    }
  }

  // Agent, controller and attributes must all match for an open to be counted on an existing
  // record. Driver and exclusive opens were turned away above when repeated, so their count stays
  // 1.
  auto Same = std::find_if(P->Opens.begin(), P->Opens.end(), [&](const OpenRecord &O) {
    return O.Agent == Agent && O.Controller == Controller && O.Attributes == Attributes;
  });
  if (Same != P->Opens.end()) {
    ++Same->OpenCount;
  } else {
    P->Opens.push_back({Agent, Controller, Attributes, 1});
  }
  *Interface = P->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS Core::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr || FindHandle(Agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && FindHandle(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = H->Find(*Protocol);
  if (P == nullptr) return EFI_NOT_FOUND;
  // Neither Attributes nor OpenCount matters here: one close drops every record of this agent and
  // controller, even one opened three times. A null Controller matches just records opened without
  // one.
  size_t Removed =
      std::erase_if(P->Opens, [&](const OpenRecord &O) { return O.Agent == Agent && O.Controller == Controller; });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Core::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count,
                                         const std::string &Owner) {
  if (Protocol == nullptr || Entries == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry *P = H->Find(*Protocol);
  if (P == nullptr) return EFI_NOT_FOUND;
  VOID *Buffer = nullptr;
  // With no opens the size is 0, and AllocatePool still gives a block, so the caller can free the
  // result in the same way. The block is booked to Owner, who has to free it with FreePool.
  EFI_STATUS Status =
      AllocatePool(EfiBootServicesData, P->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Buffer, Owner);
  if (EFI_ERROR(Status)) return Status;
  auto *Out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Buffer);
  for (size_t I = 0; I < P->Opens.size(); ++I) {
    const OpenRecord &O = P->Opens[I];
    Out[I] = {O.Agent, O.Controller, O.Attributes, O.OpenCount};
  }
  *Entries = Out;
  *Count = P->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS Core::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count, const std::string &Owner) {
  if (Buffer == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord *H = FindHandle(Handle);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  VOID *Memory = nullptr;
  EFI_STATUS Status = AllocatePool(EfiBootServicesData, H->Protocols.size() * sizeof(EFI_GUID *), &Memory, Owner);
  if (EFI_ERROR(Status)) return Status;
  auto *Out = static_cast<EFI_GUID **>(Memory);
  // The array holds pointers into the protocol entries, not copies. Each stays valid while its
  // protocol is installed; the caller frees the array alone.
  for (size_t I = 0; I < H->Protocols.size(); ++I)
    Out[I] = &H->Protocols[I]->Guid;
  *Buffer = Out;
  *Count = H->Protocols.size();
  return EFI_SUCCESS;
}

// Forgets the opens made by this agent on every handle without calling the driver's stop code.
// Records that name it just as the controller stay.
void Core::DropImageOpens(EFI_HANDLE Agent) {
  for (auto &[Handle, H] : mHandles) {
    for (auto &P : H->Protocols)
      std::erase_if(P->Opens, [Agent](const OpenRecord &O) { return O.Agent == Agent; });
  }
}

} // namespace qv::host
