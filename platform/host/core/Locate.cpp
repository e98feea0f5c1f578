// Finding handles and interfaces: LocateHandle(Buffer), LocateProtocol, LocateDevicePath and the
// protocol notify registrations that feed ByRegisterNotify.
#include <algorithm>
#include <cstring>

#include "core/Core.h"
#include "core/DevicePathUtil.h"

namespace qv::host {

namespace {

// A service table slot holds a plain function pointer with no room for an object, so each shim
// fetches its Core through ServiceCore() and answers EFI_UNSUPPORTED when there is none.
EFI_STATUS EFIAPI RegisterProtocolNotifyShim(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->RegisterProtocolNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandleShim(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey,
                                   UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->LocateHandle(Type, Protocol, SearchKey, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateHandleBufferShim(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *Count, EFI_HANDLE **Buffer) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  // The return address has to be read in the shim itself, where it still points into the code that
  // called the service; one call deeper it would point back into this file. OwnerOf turns it into
  // the owner the buffer is allocated under.
  return C->LocateHandleBuffer(Type, Protocol, SearchKey, Count, Buffer, C->OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI LocateProtocolShim(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI LocateDevicePathShim(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->LocateDevicePath(Protocol, DevicePath, Device);
}

} // namespace

void FillLocateServices(EFI_BOOT_SERVICES &Bs) {
  Bs.RegisterProtocolNotify = RegisterProtocolNotifyShim;
  Bs.LocateHandle = LocateHandleShim;
  Bs.LocateHandleBuffer = LocateHandleBufferShim;
  Bs.LocateProtocol = LocateProtocolShim;
  Bs.LocateDevicePath = LocateDevicePathShim;
}

// The registration key given to the caller is the address of the new record. The record lives
// behind a unique_ptr, so that address stays valid when mRegistrations grows and moves its
// elements.
EFI_STATUS Core::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  EventRecord *E = FindEvent(Event);
  if (E == nullptr) return EFI_INVALID_PARAMETER;
  auto R = std::make_unique<NotifyRegistration>();
  R->Guid = *Protocol;
  R->Event = E;
  *Registration = R.get();
  mRegistrations.push_back(std::move(R));
  return EFI_SUCCESS;
}

// Key comes from the caller and is only compared, not dereferenced, so an unknown value simply
// finds nothing.
NotifyRegistration *Core::FindRegistration(VOID *Key) const {
  for (const auto &R : mRegistrations) {
    if (R.get() == Key) return R.get();
  }
  return nullptr;
}

// Returns the first queued entry that is still current, discarding stale ones from the front on
// the way. The returned entry stays in the queue; a caller that delivers it must pop the front
// itself.
std::optional<std::pair<HandleRecord *, VOID *>> Core::PeekFresh(NotifyRegistration &R) {
  while (!R.Fresh.empty()) {
    auto [H, Interface] = R.Fresh.front();
    // Uninstalled or replaced since: the interface no longer counts as installed.
    ProtocolEntry *P = FindHandle(H) == H ? H->Find(R.Guid) : nullptr;
    // Comparing the interface pointer as well as the GUID rejects an entry whose protocol was
    // reinstalled on the same handle with another interface.
    if (P != nullptr && P->Interface == Interface) return R.Fresh.front();
    R.Fresh.pop_front();
  }
  return std::nullopt;
}

// BufferSize is in and out: a size of 0 with a null Buffer is a pure size query. With 8-byte
// handles and three matches, a size of 16 yields EFI_BUFFER_TOO_SMALL and sets it to 24; a second
// call with 24 fills the buffer.
EFI_STATUS Core::LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                              EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> Found;
  NotifyRegistration *Registration = nullptr;
  switch (Type) {
  // The leading :: picks the search type constant; inside this member function the bare name would
  // find the method AllHandles().
  case ::AllHandles:
    Found = AllHandles();
    break;
  case ByProtocol:
    if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
    for (EFI_HANDLE Handle : AllHandles()) {
      if (FindHandle(Handle)->Find(*Protocol) != nullptr) Found.push_back(Handle);
    }
    break;
  case ByRegisterNotify:
    Registration = FindRegistration(SearchKey);
    if (Registration == nullptr) return EFI_INVALID_PARAMETER;
    // At most one handle is reported per call, however many are queued.
    if (auto Next = PeekFresh(*Registration)) Found.push_back(Next->first);
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  if (Found.empty()) return EFI_NOT_FOUND;
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // Returning here, ahead of the pop below, keeps a size query or a short buffer from using up a
  // queued notification.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  // ByRegisterNotify hands out each new handle once.
  if (Registration != nullptr) Registration->Fresh.pop_front();
  return EFI_SUCCESS;
}

// Asks LocateHandle for the size, allocates a pool buffer under Owner, then asks again to fill it.
// On success the buffer belongs to the caller; on failure Count and Buffer are left at 0 and null.
EFI_STATUS Core::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *Count, EFI_HANDLE **Buffer, const std::string &Owner) {
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = LocateHandle(Type, Protocol, SearchKey, &Size, nullptr);
  // With Size 0 a match can only answer EFI_BUFFER_TOO_SMALL, so another status means there is
  // nothing to allocate for.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  VOID *Memory = nullptr;
  Status = AllocatePool(EfiBootServicesData, Size, &Memory, Owner);
  if (EFI_ERROR(Status)) return Status;
  // For ByRegisterNotify this second call is the one that takes the entry off the queue, so a
  // failed allocation above leaves it there for a retry.
  Status = LocateHandle(Type, Protocol, SearchKey, &Size, static_cast<EFI_HANDLE *>(Memory));
  if (EFI_ERROR(Status)) {
    (void)FreePool(Memory, Owner);
    return Status;
  }
  *Buffer = static_cast<EFI_HANDLE *>(Memory);
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS Core::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // With a registration key the search uses the GUID stored in the registration; Protocol still
  // has to be non-null but its value is not consulted.
  if (Registration != nullptr) {
    NotifyRegistration *R = FindRegistration(Registration);
    if (R == nullptr) return EFI_NOT_FOUND;
    auto Next = PeekFresh(*R);
    if (!Next) return EFI_NOT_FOUND;
    // Next holds a copy of the pair, so its interface remains readable after the queue entry is
    // gone.
    R->Fresh.pop_front();
    *Interface = Next->second;
    return EFI_SUCCESS;
  }
  // Without a key the first handle in mHandleOrder that carries the protocol wins.
  for (const auto &[Serial, H] : mHandleOrder) {
    if (ProtocolEntry *P = H->Find(*Protocol)) {
      *Interface = P->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Finds the handle that supports Protocol and whose own device path is the longest prefix of
// *DevicePath, then advances *DevicePath past the matched part. With a source of 26 bytes and
// matching candidates of 12 and 18, the 18-byte one wins and the pointer moves on by 18. On
// failure neither output is changed.
EFI_STATUS Core::LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t SourceSize = DevicePathPrefixSize(*DevicePath);
  if (SourceSize == SIZE_MAX) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  for (const auto &[Serial, H] : mHandleOrder) {
    EFI_HANDLE Handle = H;
    ProtocolEntry *Path = H->Find(EFI_DEVICE_PATH_PROTOCOL::Guid);
    if (H->Find(*Protocol) == nullptr || Path == nullptr) continue;
    auto *Candidate = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->Interface);
    size_t Size = DevicePathPrefixSize(Candidate);
    // The size test must come before the memcmp, which would otherwise compare beyond the source's
    // measured bytes.
    if (Size == SIZE_MAX || Size > SourceSize) continue;
    // Equal bytes include the node length fields, so a matching prefix always ends on a node boundary.
    if (std::memcmp(Candidate, *DevicePath, Size) != 0) continue;
    // A candidate of size 0 matches any source, so the null test lets it win when nothing longer
    // does. The strict comparison keeps the earlier handle on a tie.
    if (Best == nullptr || Size > BestSize) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) return EFI_NOT_FOUND;
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

} // namespace qv::host

namespace qv::host {

// Copies GUIDs and device path bytes by value, so the result does not refer back to handle records
// or to interface memory that may later change.
std::vector<HandleSnapshot> Core::SnapshotHandles() const {
  std::vector<HandleSnapshot> Handles;
  for (const auto &[Handle, Record] : mHandles) {
    HandleSnapshot Snapshot;
    Snapshot.Serial = Record->Serial;
    for (const auto &Protocol : Record->Protocols) {
      Snapshot.Protocols.push_back(Protocol->Guid);
      // The GUID is recorded before this test, so a device path protocol with a null interface is
      // still listed, just without bytes.
      if (!(Protocol->Guid == EFI_DEVICE_PATH_PROTOCOL::Guid) || Protocol->Interface == nullptr) continue;
      const auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Protocol->Interface);
      size_t Size = DevicePathTotalSize(Path);
      // A path that does not walk to its end is reported without bytes rather than read past.
      if (Size == SIZE_MAX) continue;
      const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
      Snapshot.DevicePath.assign(Bytes, Bytes + Size);
    }
    Handles.push_back(std::move(Snapshot));
  }
  // Sorting by serial makes the result independent of the iteration order of mHandles.
  std::sort(Handles.begin(), Handles.end(),
            [](const HandleSnapshot &A, const HandleSnapshot &B) { return A.Serial < B.Serial; });
  return Handles;
}

} // namespace qv::host
