/*
 * Looks up and edits strings across the string packages of one list, choosing packages by
 * case-insensitive language tag. A string id is an index plus one into a package's table, and ids
 * are shared by the whole list. A new string therefore goes into every string package under the
 * same id, and a later replacement changes just one of them.
 */
#include "hii/HiiStrings.h"

#include <algorithm>
#include <cctype>

namespace qv::host::hii {
namespace {

bool SameText(std::string_view A, std::string_view B) {
  // The casts matter because tolower is undefined for negative char values.
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string_view PrimarySubtag(std::string_view Tag) { return Tag.substr(0, Tag.find('-')); }

size_t IdCount(const PackageListRecord &List) {
  size_t Count = 0;
  for (const StoredPackage &P : List.Packages)
    if (P.Strings) Count = std::max(Count, P.Strings->Strings.size());
  return Count;
}

void SetEverywhere(PackageListRecord &List, EFI_STRING_ID Id, std::u16string_view Text) {
  for (StoredPackage &P : List.Packages) {
    if (!P.Strings) continue;
    auto &Strings = P.Strings->Strings;
    // Slots between the old end and Id stay empty and look up as not found.
    if (Strings.size() < Id) Strings.resize(Id);
    Strings[Id - 1] = StringEntry{std::u16string(Text), 0};
  }
}

} // namespace

StringPackageModel *FindLanguage(PackageListRecord &List, const char *Language) {
  StringPackageModel *SameSubtag = nullptr;
  for (StoredPackage &P : List.Packages) {
    if (!P.Strings) continue;
    if (Language == nullptr) return &*P.Strings;
    const std::string Primary = P.Strings->PrimaryLanguage();
    if (SameText(Primary, Language)) return &*P.Strings;
    // Only remembered, so an exact match further on still wins: with en-GB then en-US stored,
    // "en-US" takes the second and "en-AU" the first.
    if (SameSubtag == nullptr && SameText(PrimarySubtag(Primary), PrimarySubtag(Language))) SameSubtag = &*P.Strings;
  }
  return SameSubtag;
}

StringLookup LookupString(PackageListRecord &List, const char *Language, EFI_STRING_ID Id) {
  StringPackageModel *Package = FindLanguage(List, Language);
  if (Package == nullptr) return {EFI_INVALID_LANGUAGE, nullptr};
  if (Id == 0 || Id > Package->Strings.size() || !Package->Strings[Id - 1]) return {EFI_NOT_FOUND, nullptr};
  return {EFI_SUCCESS, &*Package->Strings[Id - 1]};
}

std::optional<EFI_STRING_ID> AddString(PackageListRecord &List, std::string_view Language, const char16_t *LanguageName,
                                       std::u16string_view Text) {
  const std::string Tag(Language);
  StringPackageModel *Package = nullptr;
  for (StoredPackage &P : List.Packages)
    if (P.Strings && SameText(P.Strings->PrimaryLanguage(), Tag)) Package = &*P.Strings;
  const bool Create = Package == nullptr;
  // A new language with a name takes two ids. With 65534 in use, one more fits as 65535 but two do
  // not, and the list is left unchanged.
  if (IdCount(List) + (Create && LanguageName != nullptr ? 2 : 1) > 0xFFFF) return std::nullopt;
  if (Create) {
    StoredPackage Fresh;
    Fresh.Type = EFI_HII_PACKAGE_STRINGS;
    Fresh.Strings = StringPackageModel{};
    Fresh.Strings->Language = Tag;
    Fresh.Strings->Strings.resize(IdCount(List));
    List.Packages.push_back(std::move(Fresh));
    // Taken after push_back, which may move the packages; SetEverywhere adds none, so the pointer
    // holds.
    Package = &*List.Packages.back().Strings;
    if (LanguageName != nullptr) {
      // With 5 ids in use, the name becomes id 6 and the text below id 7.
      const EFI_STRING_ID NameId = EFI_STRING_ID(IdCount(List) + 1);
      SetEverywhere(List, NameId, LanguageName);
      Package->LanguageName = NameId;
    }
  }
  const EFI_STRING_ID Id = EFI_STRING_ID(IdCount(List) + 1);
  SetEverywhere(List, Id, Text);
  return Id;
}

EFI_STATUS ReplaceString(PackageListRecord &List, const char *Language, EFI_STRING_ID Id, std::u16string_view Text) {
  StringPackageModel *Package = FindLanguage(List, Language);
  if (Package == nullptr || Id == 0 || Id > Package->Strings.size()) return EFI_NOT_FOUND;
  // A string already there keeps its font id; an empty slot within the table may be filled and
  // gets font id 0.
  const uint8_t FontId = Package->Strings[Id - 1] ? Package->Strings[Id - 1]->FontId : 0;
  Package->Strings[Id - 1] = StringEntry{std::u16string(Text), FontId};
  return EFI_SUCCESS;
}

std::string Languages(const PackageListRecord &List) {
  std::string Out;
  for (const StoredPackage &P : List.Packages) {
    if (!P.Strings) continue;
    if (!Out.empty()) Out += ';';
    Out += P.Strings->PrimaryLanguage();
  }
  return Out;
}

std::optional<std::string> SecondaryLanguages(const PackageListRecord &List, std::string_view Primary) {
  for (const StoredPackage &P : List.Packages) {
    if (!P.Strings || !SameText(P.Strings->PrimaryLanguage(), Primary)) continue;
    // "en-US;fr;de" gives "fr;de". A package without secondary languages gives "", which is
    // distinct from the none returned for an unknown primary.
    const size_t Semi = P.Strings->Language.find(';');
    return Semi == std::string::npos ? std::string() : P.Strings->Language.substr(Semi + 1);
  }
  return std::nullopt;
}

} // namespace qv::host::hii
