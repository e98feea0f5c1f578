// One regular-expression match over PCRE2 in UTF-16 mode, for the syntax types of the UEFI regular
// expression protocol. No service calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "uefi/RegularExpression.h"

namespace qv::host {

enum class RegexSyntax : uint8_t { PosixExtended, Perl, Ecma262 };

struct RegexSyntaxInfo {
  RegexSyntax Syntax;
  const EFI_REGEX_SYNTAX_TYPE *Guid;
  uint32_t CompileOptions; // PCRE2_* options that approximate the syntax
  uint32_t Newline;        // PCRE2_NEWLINE_*
};

// Every syntax type RegexMatch knows.
std::span<const RegexSyntaxInfo> RegexSyntaxes();
const RegexSyntaxInfo *FindRegexSyntax(const EFI_REGEX_SYNTAX_TYPE &Guid);
const RegexSyntaxInfo &RegexSyntaxInfoOf(RegexSyntax Syntax);

struct RegexGroup {
  size_t Offset = 0; // in UTF-16 units from the start of the subject
  size_t Length = 0;
};

struct RegexMatchResult {
  // EFI_SUCCESS (matched or not), EFI_INVALID_PARAMETER (the pattern does not compile),
  // EFI_OUT_OF_RESOURCES, or EFI_DEVICE_ERROR (the engine failed, e.g. its match limit).
  EFI_STATUS Status = EFI_SUCCESS;
  bool Matched = false;
  // On a match: group 0 (the whole match), then every group of the pattern; nullopt for a group
  // that took no part.
  std::vector<std::optional<RegexGroup>> Groups;
};

// Unpaired surrogates in Subject never fail the match: they just cannot be part of it.
RegexMatchResult RegexMatch(std::u16string_view Subject, std::u16string_view Pattern, RegexSyntax Syntax);

} // namespace qv::host
