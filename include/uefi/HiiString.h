// HII String protocol (UEFI 2.10): strings of the string packages in a registered package list.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

struct EFI_HII_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};
  // Adds String under a new id to every language's package; Language's package (created with
  // LanguageName when absent) gets String, the others get it as well so the id exists everywhere.
  EFI_STATUS(EFIAPI *NewString)
  (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language,
   const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // StringSize is in bytes, terminator included; EFI_BUFFER_TOO_SMALL reports the size needed.
  // EFI_INVALID_LANGUAGE when the list has no package for Language, EFI_NOT_FOUND for an unknown id.
  EFI_STATUS(EFIAPI *GetString)
  (const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
   EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS(EFIAPI *SetString)
  (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
   const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // Languages receives the package languages separated by ';' and terminated; sizes in bytes.
  EFI_STATUS(EFIAPI *GetLanguages)
  (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)
  (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
   CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetSecondaryLanguages) == 32);
