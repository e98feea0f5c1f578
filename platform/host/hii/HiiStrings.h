// What the HII String protocol does to a registered list's string packages, as ordinary C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hii/HiiStore.h"

namespace qv::host::hii {

// The package for Language: an exact (case-insensitive) match of the primary language first, then
// one with the same primary subtag, so "en" finds "en-US" and "en-US" finds "en". Null Language
// takes the first package.
StringPackageModel *FindLanguage(PackageListRecord &List, const char *Language);

struct StringLookup {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_INVALID_LANGUAGE, EFI_NOT_FOUND
  const StringEntry *Entry = nullptr;
};
StringLookup LookupString(PackageListRecord &List, const char *Language, EFI_STRING_ID Id);

// Returns the new id, or none when the list has no room left for one.
std::optional<EFI_STRING_ID> AddString(PackageListRecord &List, std::string_view Language, const char16_t *LanguageName,
                                       std::u16string_view Text);
// EFI_NOT_FOUND when the language or the id is not in the list.
EFI_STATUS ReplaceString(PackageListRecord &List, const char *Language, EFI_STRING_ID Id, std::u16string_view Text);
// "en-US;fr-FR": the primary language of each package.
std::string Languages(const PackageListRecord &List);
// The secondary languages of the package whose primary language is Primary, or none.
std::optional<std::string> SecondaryLanguages(const PackageListRecord &List, std::string_view Primary);

} // namespace qv::host::hii
