// The HII database proper: registered package lists, their packages (string and image packages kept
// as models so the String and Image protocols can change them), and the package notifications.
// Ordinary C++ without service-table calls; the protocol shims look up what needs the core (the
// driver handle's device path) and hand it in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hii/ImagePackage.h"
#include "hii/StringPackage.h"
#include "uefi/HiiDatabase.h"

namespace qv::host::hii {

struct StoredPackage {
  uint8_t Type = 0;
  std::vector<uint8_t> Bytes;                // the package as registered (whole, header included)
  std::optional<StringPackageModel> Strings; // string packages
  std::optional<ImagePackageModel> Images;   // image packages
  // The package as it is now: string and image packages rebuilt from their models.
  std::vector<uint8_t> Current() const;
  const EFI_GUID *GuidOfGuidPackage() const;
};

struct PackageListRecord {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<uint8_t> DevicePath; // the driver handle's device path when registered, end node included
  std::vector<StoredPackage> Packages;
  // The whole list with a fresh header and the END package, as ExportPackageLists writes it.
  std::vector<uint8_t> Export() const;
};

class HiiStore {
public:
  // Returns EFI_INVALID_PARAMETER (nothing registered) when the list does not walk. The driver's
  // device path, when it has one, is kept and added as a device path package unless the list has one.
  EFI_STATUS NewPackageList(std::span<const uint8_t> List, EFI_HANDLE DriverHandle,
                            std::span<const uint8_t> DriverDevicePath, EFI_HII_HANDLE *Handle);
  // EFI_NOT_FOUND for an unknown handle.
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  // Each package type in List replaces that type's packages. EFI_NOT_FOUND, EFI_INVALID_PARAMETER.
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, std::span<const uint8_t> List);
  // The lists that hold a package of Type (a GUID package with Guid for TYPE_GUID); all for TYPE_ALL.
  std::vector<EFI_HII_HANDLE> ListHandles(uint8_t Type, const EFI_GUID *Guid) const;
  EFI_STATUS RegisterNotify(uint8_t Type, const EFI_GUID *Guid, EFI_HII_DATABASE_NOTIFY Fn,
                            EFI_HII_DATABASE_NOTIFY_TYPE When, EFI_HANDLE *NotifyHandle);
  EFI_STATUS UnregisterNotify(EFI_HANDLE NotifyHandle);
  // Tells the listeners about an export of Handle's list (every list when Handle is null).
  void NotifyExport(EFI_HII_HANDLE Handle);

  PackageListRecord *Find(EFI_HII_HANDLE Handle) const;
  const std::vector<std::unique_ptr<PackageListRecord>> &Lists() const { return mLists; }

private:
  struct Listener {
    EFI_HANDLE Handle = nullptr;
    uint8_t Type = 0;
    std::optional<EFI_GUID> Guid;
    EFI_HII_DATABASE_NOTIFY Fn = nullptr;
    EFI_HII_DATABASE_NOTIFY_TYPE When = 0;
  };
  void Notify(const PackageListRecord &List, const StoredPackage &Package, EFI_HII_DATABASE_NOTIFY_TYPE When);

  std::vector<std::unique_ptr<PackageListRecord>> mLists; // in registration order
  std::vector<Listener> mListeners;
  uintptr_t mNextToken = 1;
};

} // namespace qv::host::hii
