/*
 * Walks a package list from front to back, bounds each package against the list, and passes its
 * bytes to a checker chosen by type from a table. The checkers share one contract: an empty string
 * accepts the package, other text is the reason for refusal, with ErrorAt counted from the
 * package's start. ParsePackageList turns that into a list offset and gives up at the first
 * problem, returning none of the packages gathered so far. FormBufferVarStores is a separate pass
 * over one form package and has no way to report an error.
 */
#include "hii/PackageList.h"

#include <cstring>

#include "hii/ImagePackage.h"
#include "hii/StringPackage.h"
#include "runtime/LittleEndian.h"
#include "uefi/HiiPackages.h"
#include "uefi/Ifr.h"

namespace qv::host::hii {
namespace {

constexpr size_t kListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);

// Why a package's contents are unusable, empty when they are fine; ErrorAt is within the package.
using CONTENT_CHECK = std::string (*)(std::span<const uint8_t> Package, size_t &ErrorAt);

std::string CheckStrings(std::span<const uint8_t> Package, size_t &ErrorAt) {
  const StringPackageParse Parse = ParseStringPackage(Package);
  ErrorAt = Parse.ErrorAt;
  return Parse.Error;
}

std::string CheckImages(std::span<const uint8_t> Package, size_t &ErrorAt) {
  const ImagePackageParse Parse = ParseImagePackage(Package);
  ErrorAt = Parse.ErrorAt;
  return Parse.Error;
}

std::string CheckGuid(std::span<const uint8_t> Package, size_t &ErrorAt) {
  ErrorAt = 0;
  return Package.size() < sizeof(EFI_HII_GUID_PACKAGE_HDR) ? "GUID package shorter than its GUID" : "";
}

// One device path, its nodes inside the package and the last one the end of the entire path.
std::string CheckDevicePath(std::span<const uint8_t> Package, size_t &ErrorAt) {
  size_t At = kPackageHeader;
  while (At + 4 <= Package.size()) {
    ErrorAt = At;
    const uint16_t Length = LoadLe16(&Package[At + 2]);
    // A node's length counts its own 4-byte header. Refusing less than 4 also keeps the walk
    // moving, since a length of 0 would leave At where it is.
    if (Length < 4 || At + Length > Package.size()) return "device path node length outside the package";
    // Type 0x7F with subtype 0xFF ends the whole path. An end-of-instance node (0x7F, 0x01) is
    // stepped over like other nodes, so a path of several instances passes.
    if (Package[At] == 0x7F && Package[At + 1] == 0xFF) return "";
    At += Length;
  }
  ErrorAt = At;
  return "device path without an end node";
}

std::string CheckSimpleFonts(std::span<const uint8_t> Package, size_t &ErrorAt) {
  ErrorAt = 0;
  if (Package.size() < sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR)) return "simple font package shorter than its header";
  const size_t Narrow = LoadLe16(&Package[4]), Wide = LoadLe16(&Package[6]);
  // With an 8-byte header, 22 bytes a narrow glyph and 44 a wide one, counts of 2 and 1 need 8 +
  // 44 + 44 = 96 bytes. A longer package passes too.
  const size_t Needed =
      sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Narrow * sizeof(EFI_NARROW_GLYPH) + Wide * sizeof(EFI_WIDE_GLYPH);
  return Needed > Package.size() ? "glyph counts reach past the simple font package" : "";
}

struct ContentRule {
  uint8_t Type;
  CONTENT_CHECK Check;
};

const ContentRule kContentRules[] = {
    {EFI_HII_PACKAGE_TYPE_GUID, CheckGuid},           {EFI_HII_PACKAGE_FORMS, CheckFormPackage},
    {EFI_HII_PACKAGE_STRINGS, CheckStrings},          {EFI_HII_PACKAGE_IMAGES, CheckImages},
    {EFI_HII_PACKAGE_SIMPLE_FONTS, CheckSimpleFonts}, {EFI_HII_PACKAGE_DEVICE_PATH, CheckDevicePath},
};

PackageListParse Failed(size_t At, std::string Why) {
  PackageListParse P;
  P.ErrorAt = At;
  P.Error = std::move(Why);
  return P;
}

std::string CheckContents(uint8_t Type, std::span<const uint8_t> Package, size_t &ErrorAt) {
  for (const ContentRule &Rule : kContentRules)
    if (Rule.Type == Type) return Rule.Check(Package, ErrorAt);
  // A type without a rule is accepted on its header alone.
  return "";
}

} // namespace

PackageListParse ParsePackageList(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < kListHeader) return Failed(0, "shorter than the package list header");
  const uint32_t ListLength = LoadLe32(&Bytes[offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)]);
  if (ListLength < kListHeader + kPackageHeader) return Failed(16, "PackageLength leaves no room for END");
  if (ListLength > Bytes.size()) return Failed(16, "PackageLength past the data");
  const std::span<const uint8_t> List = Bytes.first(ListLength);

  PackageListParse Result;
  std::memcpy(&Result.Guid, List.data(), sizeof(EFI_GUID));
  size_t At = kListHeader;
  while (true) {
    if (At + kPackageHeader > List.size()) return Failed(At, "package list ends without an END package");
    const uint32_t Header = LoadLe32(&List[At]);
    // The low 24 bits hold the length, header included, and the top byte the type: 0x04000030 is a
    // 48-byte package of type 4.
    const size_t Length = Header & 0xFFFFFF;
    const uint8_t Type = uint8_t(Header >> 24);
    // At never exceeds the list size here, so the subtraction cannot wrap. The lower bound makes
    // each pass advance by at least a header.
    if (Length < kPackageHeader || Length > List.size() - At) return Failed(At, "package length outside the list");
    if (Type == EFI_HII_PACKAGE_END) {
      // END is a bare header on the list's last 4 bytes: at offset 20 it closes a 24-byte list but
      // is refused in a 28-byte one.
      if (Length != kPackageHeader || At + Length != List.size()) return Failed(At, "END package is not last");
      break;
    }
    if (Type == EFI_HII_PACKAGE_TYPE_ALL) return Failed(At, "package of type 0");
    size_t InnerAt = 0;
    const std::string Why = CheckContents(Type, List.subspan(At, Length), InnerAt);
    if (!Why.empty()) return Failed(At + InnerAt, Why);
    Result.Packages.push_back({Type, At, Length});
    At += Length;
  }
  Result.Ok = true;
  return Result;
}

std::string CheckFormPackage(std::span<const uint8_t> Package, size_t &ErrorAt) {
  size_t At = kPackageHeader;
  while (At < Package.size()) {
    ErrorAt = At;
    if (At + sizeof(EFI_IFR_OP_HEADER) > Package.size()) return "IFR opcode header cut off";
    // Bit 7 of the second byte is the scope flag, not length: 0x8E is a 14-byte opcode that opens
    // a scope.
    const size_t Length = Package[At + 1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER)) return "IFR opcode shorter than its header";
    if (Length > Package.size() - At) return "IFR opcode runs past the form package";
    At += Length;
  }
  return "";
}

std::vector<BufferVarStore> FormBufferVarStores(std::span<const uint8_t> Package) {
  std::vector<BufferVarStore> Stores;
  size_t At = kPackageHeader;
  while (At + sizeof(EFI_IFR_OP_HEADER) <= Package.size()) {
    const size_t Length = Package[At + 1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Package.size() - At) break;
    if (Package[At] == EFI_IFR_VARSTORE_OP && Length >= offsetof(EFI_IFR_VARSTORE, Name)) {
      BufferVarStore S;
      std::memcpy(&S.Guid, &Package[At + offsetof(EFI_IFR_VARSTORE, Guid)], sizeof(EFI_GUID));
      S.Id = LoadLe16(&Package[At + offsetof(EFI_IFR_VARSTORE, VarStoreId)]);
      S.Size = LoadLe16(&Package[At + offsetof(EFI_IFR_VARSTORE, Size)]);
      // Stops at the opcode's end as well as at a zero, so an unterminated name does not run into
      // the next opcode.
      for (size_t Name = At + offsetof(EFI_IFR_VARSTORE, Name); Name < At + Length && Package[Name] != 0; ++Name)
        S.Name.push_back(char16_t(Package[Name]));
      Stores.push_back(std::move(S));
    }
    At += Length;
  }
  return Stores;
}

} // namespace qv::host::hii
