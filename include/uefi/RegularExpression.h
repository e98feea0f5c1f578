// Regular expression protocol (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

typedef EFI_GUID EFI_REGEX_SYNTAX_TYPE;

constexpr EFI_REGEX_SYNTAX_TYPE gEfiRegexSyntaxTypePosixExtendedGuid = {
    0x5f05b20f, 0x4a56, 0xc231, {0xfa, 0x0b, 0xa7, 0xb1, 0xf1, 0x10, 0x04, 0x1d}};
constexpr EFI_REGEX_SYNTAX_TYPE gEfiRegexSyntaxTypeEcma262Guid = {
    0x9a473a4a, 0x4ceb, 0xb95a, {0x41, 0x5e, 0x5b, 0xa0, 0xbc, 0x63, 0x9b, 0x2e}};
constexpr EFI_REGEX_SYNTAX_TYPE gEfiRegexSyntaxTypePerlGuid = {
    0x63e60a51, 0x497d, 0xd427, {0xc4, 0xa5, 0xb8, 0xab, 0xdc, 0x3a, 0xae, 0xb6}};

// One captured group: CapturePtr points into the matched String itself (null for a group that
// took no part in the match), Length counts CHAR16 units.
struct EFI_REGEX_CAPTURE {
  const CHAR16 *CapturePtr;
  UINTN Length;
};
static_assert(offsetof(EFI_REGEX_CAPTURE, Length) == 8);
static_assert(sizeof(EFI_REGEX_CAPTURE) == 16);

struct EFI_REGULAR_EXPRESSION_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xb3f79d9a, 0x436c, 0xdc11, {0xb0, 0x52, 0xcd, 0x85, 0xdf, 0x52, 0x4c, 0xe6}};
  // SyntaxType null: the implementation's default. When Captures is given and the string matches,
  // *Captures is a pool array of *CapturesCount entries (entry 0: the whole match) the caller frees.
  EFI_STATUS(EFIAPI *MatchString)
  (EFI_REGULAR_EXPRESSION_PROTOCOL *This, CHAR16 *String, CHAR16 *Pattern, EFI_REGEX_SYNTAX_TYPE *SyntaxType,
   BOOLEAN *Result, EFI_REGEX_CAPTURE **Captures, UINTN *CapturesCount);
  // *RegExSyntaxTypeListSize in bytes; EFI_BUFFER_TOO_SMALL sets it to the size needed.
  EFI_STATUS(EFIAPI *GetInfo)
  (EFI_REGULAR_EXPRESSION_PROTOCOL *This, UINTN *RegExSyntaxTypeListSize, EFI_REGEX_SYNTAX_TYPE *RegExSyntaxTypeList);
};
static_assert(offsetof(EFI_REGULAR_EXPRESSION_PROTOCOL, GetInfo) == 8);
static_assert(sizeof(EFI_REGULAR_EXPRESSION_PROTOCOL) == 16);
