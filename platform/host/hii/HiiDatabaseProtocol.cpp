// EFI_HII_DATABASE_PROTOCOL shims over HiiStore. Keyboard layouts are not kept: the emulated
// machine has one fixed keyboard, so the layout functions report EFI_NOT_FOUND.
#include <cstring>

#include "core/DevicePathUtil.h"
#include "hii/HiiProtocols.h"

namespace qv::host::hii {
namespace {

// Largest list length accepted from a caller's header: 16 << 20 is 16,777,216 bytes, and a list of
// exactly that size still passes.
constexpr size_t kMaxListBytes = 16u << 20;

// The length comes from the list's own header, so the caller must own that many readable bytes
// behind the pointer. An excessive length gives an empty view, not a shortened one, so no half
// list reaches the store.
std::span<const uint8_t> ListBytes(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  const size_t Length = List->PackageLength;
  return {reinterpret_cast<const uint8_t *>(List), Length > kMaxListBytes ? 0 : Length};
}

// Copies the driver's device path into a vector of its own. A null handle, a handle without the
// protocol and a path that cannot be measured all give an empty vector, which NewPackageList
// passes on instead of failing.
std::vector<uint8_t> DriverDevicePath(EFI_BOOT_SERVICES *Bs, EFI_HANDLE DriverHandle) {
  VOID *Interface = nullptr;
  if (DriverHandle == nullptr ||
      EFI_ERROR(Bs->HandleProtocol(DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Interface)))
    return {};
  const auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface);
  const size_t Size = DevicePathTotalSize(Path);
  // SIZE_MAX stands for a path without a usable size; it has to be caught before Bytes + Size is
  // formed.
  if (Size == SIZE_MAX) return {};
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  return {Bytes, Bytes + Size};
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  // Both pointers are checked first because ListBytes reads the header at once.
  if (PackageList == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  HiiContext *C = ContextOf(This);
  return C->Store->NewPackageList(ListBytes(PackageList), DriverHandle, DriverDevicePath(C->Bs, DriverHandle), Handle);
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  return ContextOf(This)->Store->RemovePackageList(Handle);
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) return EFI_INVALID_PARAMETER;
  return ContextOf(This)->Store->UpdatePackageList(Handle, ListBytes(PackageList));
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  if (HandleBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  if (*HandleBufferLength > 0 && Handle == nullptr) return EFI_INVALID_PARAMETER;
  // A GUID must be given exactly when the type is the GUID type: a forms query with a GUID is
  // refused, and so is a GUID query without one.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  const std::vector<EFI_HII_HANDLE> Found = ContextOf(This)->Store->ListHandles(PackageType, PackageGuid);
  // Leaves before the length is touched, so the caller's value survives when nothing matches.
  if (Found.empty()) return EFI_NOT_FOUND;
  const UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  // Callers may ask for the size first: with three matches and 8-byte handles, a length of 0 and a
  // null Handle come back as 24 with EFI_BUFFER_TOO_SMALL.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

// A null Handle exports all lists one after another in the store's order; any other value selects
// a single list. A buffer that is too small gets the needed size and no data.
EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  HiiStore &Store = *ContextOf(This)->Store;
  // Checked up front because the loop below would just skip an unknown handle and end with an
  // empty result that looks like success.
  if (Handle != nullptr && Store.Find(Handle) == nullptr) return EFI_NOT_FOUND;
  std::vector<uint8_t> Bytes;
  for (const auto &List : Store.Lists()) {
    if (Handle != nullptr && List->Handle != Handle) continue;
    const std::vector<uint8_t> One = List->Export();
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  if (*BufferSize < Bytes.size()) {
    *BufferSize = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Comes after the size check, so a size query notifies nobody. The bytes were gathered earlier,
  // so what a callback does to the store no longer changes this export.
  Store.NotifyExport(Handle);
  std::memcpy(Buffer, Bytes.data(), Bytes.size());
  *BufferSize = Bytes.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  return ContextOf(This)->Store->RegisterNotify(PackageType, PackageGuid, PackageNotifyFn, NotifyType, NotifyHandle);
}

EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle) {
  return ContextOf(This)->Store->UnregisterNotify(NotificationHandle);
}

// The length is left unwritten, so callers have to go by the status.
EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *, UINT16 *KeyGuidBufferLength, EFI_GUID *) {
  return KeyGuidBufferLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *, UINT16 *KeyboardLayoutLength,
                                    EFI_HII_KEYBOARD_LAYOUT *) {
  return KeyboardLayoutLength == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *KeyGuid) {
  return KeyGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  const PackageListRecord *List = ContextOf(This)->Store->Find(PackageListHandle);
  // An unknown list is an invalid parameter here, whereas ExportPackageLists answers EFI_NOT_FOUND
  // for one.
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

} // namespace

// The shims keep no state of their own: those that need the store find it through This, so callers
// must pass the interface pointer they got from the installed protocol.
void FillDatabaseProtocol(EFI_HII_DATABASE_PROTOCOL &P) {
  P.NewPackageList = NewPackageList;
  P.RemovePackageList = RemovePackageList;
  P.UpdatePackageList = UpdatePackageList;
  P.ListPackageLists = ListPackageLists;
  P.ExportPackageLists = ExportPackageLists;
  P.RegisterPackageNotify = RegisterPackageNotify;
  P.UnregisterPackageNotify = UnregisterPackageNotify;
  P.FindKeyboardLayouts = FindKeyboardLayouts;
  P.GetKeyboardLayout = GetKeyboardLayout;
  P.SetKeyboardLayout = SetKeyboardLayout;
  P.GetPackageListHandle = GetPackageListHandle;
}

} // namespace qv::host::hii
