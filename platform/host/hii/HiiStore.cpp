/*
 * Keeps registered package lists in memory and tells listeners when packages arrive, go or are
 * exported. A list's bytes are parsed first and then split into stored packages; string and image
 * packages also get a model, from which their bytes are rebuilt on demand. One notifier filters
 * the listeners by event, type and GUID. Listeners run in the middle of an operation and may call
 * back into the store, which is why removal and update work on copies and look lists up by handle.
 */
#include "hii/HiiStore.h"

#include <algorithm>
#include <cstring>

#include "hii/PackageList.h"
#include "runtime/LittleEndian.h"

namespace qv::host::hii {
namespace {

// HII and notify handles are tokens, never addresses, so a removed list's handle never names a new one.
constexpr uintptr_t kListTokenBase = 0x4849490000000000ull;
// Both kinds of token draw on one counter: if the first list takes its base + 1, a listener
// registered next gets this base + 2.
constexpr uintptr_t kNotifyTokenBase = 0x4849494e00000000ull;

// List must be the bytes that Parse was made from, since the view offsets index into it. Bytes
// keeps the registered form even after a model is edited, so read a package through Current().
std::vector<StoredPackage> StorePackages(std::span<const uint8_t> List, const PackageListParse &Parse) {
  std::vector<StoredPackage> Packages;
  for (const PackageView &View : Parse.Packages) {
    StoredPackage P;
    P.Type = View.Type;
    P.Bytes.assign(List.begin() + View.Offset, List.begin() + View.Offset + View.Length);
    if (P.Type == EFI_HII_PACKAGE_STRINGS) P.Strings = ParseStringPackage(P.Bytes).Model;
    if (P.Type == EFI_HII_PACKAGE_IMAGES) P.Images = ParseImagePackage(P.Bytes).Model;
    Packages.push_back(std::move(P));
  }
  return Packages;
}

StoredPackage DevicePathPackage(std::span<const uint8_t> Path) {
  StoredPackage P;
  P.Type = EFI_HII_PACKAGE_DEVICE_PATH;
  // The length goes into the low 24 bits and the type into the top 8. A 20-byte path gives a
  // length of 24, because the header counts itself.
  AppendLe32(P.Bytes, uint32_t(4 + Path.size()) | uint32_t(EFI_HII_PACKAGE_DEVICE_PATH) << 24);
  P.Bytes.insert(P.Bytes.end(), Path.begin(), Path.end());
  return P;
}

bool HasType(const PackageListRecord &List, uint8_t Type) {
  return std::any_of(List.Packages.begin(), List.Packages.end(),
                     [Type](const StoredPackage &P) { return P.Type == Type; });
}

} // namespace

std::vector<uint8_t> StoredPackage::Current() const {
  if (Strings) return BuildStringPackage(*Strings);
  if (Images) return BuildImagePackage(*Images);
  return Bytes;
}

const EFI_GUID *StoredPackage::GuidOfGuidPackage() const {
  // The size check keeps the GUID inside Bytes. The pointer returned refers to this package's own
  // storage and lasts no longer than that.
  if (Type != EFI_HII_PACKAGE_TYPE_GUID || Bytes.size() < sizeof(EFI_HII_GUID_PACKAGE_HDR)) return nullptr;
  return reinterpret_cast<const EFI_GUID *>(Bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER));
}

std::vector<uint8_t> PackageListRecord::Export() const {
  std::vector<uint8_t> Out(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(Out.data(), &Guid, sizeof(Guid));
  for (const StoredPackage &P : Packages) {
    const std::vector<uint8_t> Bytes = P.Current();
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  AppendLe32(Out, uint32_t(sizeof(EFI_HII_PACKAGE_HEADER)) | uint32_t(EFI_HII_PACKAGE_END) << 24);
  // The length is filled in last, when the END package is in place; a list without packages comes
  // to 20 + 4 = 24 bytes.
  StoreLe32(Out.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), uint32_t(Out.size()));
  return Out;
}

EFI_STATUS HiiStore::NewPackageList(std::span<const uint8_t> List, EFI_HANDLE DriverHandle,
                                    std::span<const uint8_t> DriverDevicePath, EFI_HII_HANDLE *Handle) {
  const PackageListParse Parse = ParsePackageList(List);
  if (!Parse.Ok) return EFI_INVALID_PARAMETER;
  auto Record = std::make_unique<PackageListRecord>();
  Record->Handle = reinterpret_cast<EFI_HII_HANDLE>(kListTokenBase + mNextToken++);
  Record->Guid = Parse.Guid;
  Record->DriverHandle = DriverHandle;
  Record->DevicePath.assign(DriverDevicePath.begin(), DriverDevicePath.end());
  Record->Packages = StorePackages(List, Parse);
  if (!DriverDevicePath.empty() && !HasType(*Record, EFI_HII_PACKAGE_DEVICE_PATH))
    Record->Packages.push_back(DevicePathPackage(DriverDevicePath));
  PackageListRecord &Added = *Record;
  mLists.push_back(std::move(Record));
  *Handle = Added.Handle;
  const EFI_HII_HANDLE Token = Added.Handle;
  // A listener may change the database; stop when it removed this very list.
  for (size_t Index = 0; Index < Added.Packages.size(); ++Index) {
    PackageListRecord *Still = Find(Token);
    if (Still == nullptr || Index >= Still->Packages.size()) break;
    Notify(*Still, Still->Packages[Index], EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiStore::RemovePackageList(EFI_HII_HANDLE Handle) {
  PackageListRecord *Record = Find(Handle);
  if (Record == nullptr) return EFI_NOT_FOUND;
  // Listeners hear of each package while the list still exists.
  const std::vector<StoredPackage> Packages = Record->Packages;
  // Notify gets copies, which stay valid even when a listener changes or removes the list during
  // the loop.
  const PackageListRecord Snapshot = *Record;
  for (const StoredPackage &P : Packages)
    Notify(Snapshot, P, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  // Erases by handle because a listener may have made Record stale; if the list is already gone,
  // this does nothing and the call still succeeds.
  std::erase_if(mLists, [Handle](const auto &R) { return R->Handle == Handle; });
  return EFI_SUCCESS;
}

EFI_STATUS HiiStore::UpdatePackageList(EFI_HII_HANDLE Handle, std::span<const uint8_t> List) {
  if (Find(Handle) == nullptr) return EFI_NOT_FOUND;
  // Parsing comes before any listener is told, so a malformed list changes nothing.
  const PackageListParse Parse = ParsePackageList(List);
  if (!Parse.Ok) return EFI_INVALID_PARAMETER;
  std::vector<StoredPackage> Incoming = StorePackages(List, Parse);
  auto Replaced = [&Incoming](const StoredPackage &Old) {
    return std::any_of(Incoming.begin(), Incoming.end(), [&Old](const StoredPackage &P) { return P.Type == Old.Type; });
  };
  const PackageListRecord Before = *Find(Handle);
  for (const StoredPackage &Old : Before.Packages)
    if (Replaced(Old)) Notify(Before, Old, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  PackageListRecord *Record = Find(Handle);
  if (Record == nullptr) return EFI_SUCCESS; // a listener removed the list
  // With string packages A and B and a form package F stored and a string package C incoming, A
  // and B go, F stays at index 0 and C lands at FirstNew = 1.
  std::erase_if(Record->Packages, Replaced);
  const size_t FirstNew = Record->Packages.size();
  Record->Packages.insert(Record->Packages.end(), Incoming.begin(), Incoming.end());
  for (size_t Index = FirstNew;; ++Index) {
    // The list is looked up and its size read anew each round, because the listener just called
    // may have removed or shrunk it.
    Record = Find(Handle);
    if (Record == nullptr || Index >= Record->Packages.size()) break;
    Notify(*Record, Record->Packages[Index], EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

std::vector<EFI_HII_HANDLE> HiiStore::ListHandles(uint8_t Type, const EFI_GUID *Guid) const {
  std::vector<EFI_HII_HANDLE> Handles;
  for (const auto &List : mLists) {
    // TYPE_ALL matches even a list with no packages; TYPE_GUID with a null Guid matches none.
    const bool Match = Type == EFI_HII_PACKAGE_TYPE_ALL ||
                       std::any_of(List->Packages.begin(), List->Packages.end(), [&](const StoredPackage &P) {
                         if (P.Type != Type) return false;
                         if (Type != EFI_HII_PACKAGE_TYPE_GUID) return true;
                         const EFI_GUID *Own = P.GuidOfGuidPackage();
                         return Own != nullptr && Guid != nullptr && std::memcmp(Own, Guid, sizeof(EFI_GUID)) == 0;
                       });
    if (Match) Handles.push_back(List->Handle);
  }
  return Handles;
}

EFI_STATUS HiiStore::RegisterNotify(uint8_t Type, const EFI_GUID *Guid, EFI_HII_DATABASE_NOTIFY Fn,
                                    EFI_HII_DATABASE_NOTIFY_TYPE When, EFI_HANDLE *NotifyHandle) {
  if (Fn == nullptr || NotifyHandle == nullptr || When == 0) return EFI_INVALID_PARAMETER;
  // A GUID must come with TYPE_GUID and with no other type, so Notify can take a set Guid to mean
  // a GUID listener.
  if ((Type == EFI_HII_PACKAGE_TYPE_GUID) != (Guid != nullptr)) return EFI_INVALID_PARAMETER;
  Listener L;
  L.Handle = reinterpret_cast<EFI_HANDLE>(kNotifyTokenBase + mNextToken++);
  L.Type = Type;
  if (Guid != nullptr) L.Guid = *Guid;
  L.Fn = Fn;
  L.When = When;
  mListeners.push_back(L);
  *NotifyHandle = L.Handle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiStore::UnregisterNotify(EFI_HANDLE NotifyHandle) {
  const size_t Removed =
      std::erase_if(mListeners, [NotifyHandle](const Listener &L) { return L.Handle == NotifyHandle; });
  return Removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void HiiStore::NotifyExport(EFI_HII_HANDLE Handle) {
  // Lists are copied before the first call, so a listener that changes mLists does not disturb the
  // loop. An unknown handle copies nothing and notifies nobody.
  std::vector<PackageListRecord> Snapshot;
  for (const auto &List : mLists)
    if (Handle == nullptr || List->Handle == Handle) Snapshot.push_back(*List);
  for (const PackageListRecord &List : Snapshot)
    for (const StoredPackage &P : List.Packages)
      Notify(List, P, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
}

PackageListRecord *HiiStore::Find(EFI_HII_HANDLE Handle) const {
  // Records sit behind unique_ptr, so the pointer returned survives growth of mLists but not
  // removal of its list.
  for (const auto &List : mLists)
    if (List->Handle == Handle) return List.get();
  return nullptr;
}

void HiiStore::Notify(const PackageListRecord &List, const StoredPackage &Package, EFI_HII_DATABASE_NOTIFY_TYPE When) {
  const std::vector<Listener> Listeners = mListeners; // a notify function may unregister itself
  // Rebuilt from the model, so listeners see edited strings and images. Header points into this
  // local buffer and is valid only during the call.
  const std::vector<uint8_t> Bytes = Package.Current();
  const auto *Header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Bytes.data());
  const EFI_GUID *Guid = Package.GuidOfGuidPackage();
  for (const Listener &L : Listeners) {
    if ((L.When & When) == 0) continue;
    if (L.Type != EFI_HII_PACKAGE_TYPE_ALL && L.Type != Package.Type) continue;
    if (L.Guid && (Guid == nullptr || std::memcmp(Guid, &*L.Guid, sizeof(EFI_GUID)) != 0)) continue;
    (void)L.Fn(Package.Type, Guid, Header, List.Handle, When);
  }
}

} // namespace qv::host::hii
