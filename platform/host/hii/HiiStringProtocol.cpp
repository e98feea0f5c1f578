// EFI_HII_STRING_PROTOCOL shims over HiiStrings. Font information is not kept per string: GetString
// hands back a null StringFontInfo and NewString/SetString ignore the one given.
#include <cstring>

#include "hii/HiiProtocols.h"
#include "hii/HiiStrings.h"

namespace qv::host::hii {
namespace {

constexpr size_t kMaxLanguage = 256;

// Language must not be null. The cap ends the scan after 256 bytes when no terminator turns up,
// and a longer tag is cut there.
std::string LanguageAt(const CHAR8 *Language) { return std::string(Language, strnlen(Language, kMaxLanguage)); }

// Copies Text and its terminator when *Size allows, else reports the size needed.
EFI_STATUS CopyAscii(const std::string &Text, CHAR8 *Out, UINTN *Size) {
  const UINTN Needed = Text.size() + 1;
  // The size is checked before Out, so a caller can pass size 0 and a null buffer to learn the
  // size; "en-US" needs 6.
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Out, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                            const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *String,
                            const EFI_FONT_INFO *) {
  // LanguageName may be null: AddString then creates a missing language without a name string.
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  const auto Id = AddString(*List, LanguageAt(Language), LanguageName, StringAt(String));
  // AddString returns none only when the list has too few 16-bit ids left. StringId is written on
  // success alone.
  if (!Id) return EFI_OUT_OF_RESOURCES;
  *StringId = *Id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                            EFI_FONT_INFO **StringFontInfo) {
  if (StringSize == nullptr || StringId == 0) return EFI_INVALID_PARAMETER;
  PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // Null is passed on as null, not as an empty tag, because it selects the first string package.
  // Tag is a named local so that its characters outlive the lookup call.
  const std::string Tag = Language != nullptr ? LanguageAt(Language) : std::string();
  const StringLookup Found = LookupString(*List, Language != nullptr ? Tag.c_str() : nullptr, StringId);
  if (EFI_ERROR(Found.Status)) return Found.Status;
  // Sizes are in bytes and include the terminator: "Hi" needs (2 + 1) * 2 = 6. As in CopyAscii, a
  // size that is too small is reported before the buffer is checked for null.
  const UINTN Needed = (Found.Entry->Text.size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(String, Found.Entry->Text.c_str(), Needed);
  *StringSize = Needed;
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *) {
  if (Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // Changes one package only, while NewString puts its text into every string package. Id 0 is
  // left to ReplaceString, which answers EFI_NOT_FOUND.
  return ReplaceString(*List, LanguageAt(Language).c_str(), StringId, StringAt(String));
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                               UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  const PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // The hii:: prefix is needed because the parameter Languages hides the function. A list without
  // string packages yields an empty string and size 1.
  return CopyAscii(hii::Languages(*List), Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                        UINTN *SecondaryLanguagesSize) {
  if (PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  const PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // This compares the whole primary tag, without the subtag fallback of GetString: "en" does not
  // find "en-US".
  const auto Found = hii::SecondaryLanguages(*List, LanguageAt(PrimaryLanguage));
  if (!Found) return EFI_INVALID_LANGUAGE;
  return CopyAscii(*Found, SecondaryLanguages, SecondaryLanguagesSize);
}

} // namespace

// The shims reach their HiiContext by stepping back from This, so P must be the String member of a
// HiiContext; through a table copied elsewhere they would compute a wrong address.
void FillStringProtocol(EFI_HII_STRING_PROTOCOL &P) {
  P.NewString = NewString;
  P.GetString = GetString;
  P.SetString = SetString;
  P.GetLanguages = GetLanguages;
  P.GetSecondaryLanguages = GetSecondaryLanguages;
}

} // namespace qv::host::hii
