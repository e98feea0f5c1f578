// PCRE2 implements Perl syntax; the other two are approximated by options:
//  - POSIX extended: `.` matches newlines, `$` only at the very end, and POSIX classes and \w are
//    Unicode-aware (PCRE2_UCP). PCRE2 still matches leftmost-first, not POSIX's leftmost-longest,
//    and accepts Perl extensions (lazy quantifiers, back references) ERE lacks.
//  - ECMA 262: \uhhhh and \xhh escapes (PCRE2_ALT_BSUX), a back reference to an unset group
//    matches the empty string, `$` only at the end, `.` stops at every Unicode line terminator,
//    and \w \d \s stay ASCII as in a regex without the `u` flag.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "firmware/RegexMatch.h"

#include <pcre2.h>

#include <memory>

namespace qv::host {

namespace {

constexpr uint32_t kUtf = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;

const RegexSyntaxInfo kSyntaxes[] = {
    {RegexSyntax::PosixExtended, &gEfiRegexSyntaxTypePosixExtendedGuid,
     kUtf | PCRE2_UCP | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, PCRE2_NEWLINE_LF},
    {RegexSyntax::Perl, &gEfiRegexSyntaxTypePerlGuid, kUtf | PCRE2_UCP, PCRE2_NEWLINE_LF},
    {RegexSyntax::Ecma262, &gEfiRegexSyntaxTypeEcma262Guid,
     kUtf | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY, PCRE2_NEWLINE_ANY},
};

struct CodeDeleter {
  void operator()(pcre2_code *Code) const { pcre2_code_free(Code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data *Data) const { pcre2_match_data_free(Data); }
};
struct ContextDeleter {
  void operator()(pcre2_compile_context *Context) const { pcre2_compile_context_free(Context); }
};

RegexMatchResult Failed(EFI_STATUS Status) {
  RegexMatchResult Result;
  Result.Status = Status;
  return Result;
}

PCRE2_SPTR Units(std::u16string_view Text) { return reinterpret_cast<PCRE2_SPTR>(Text.data()); }

} // namespace

std::span<const RegexSyntaxInfo> RegexSyntaxes() { return kSyntaxes; }

const RegexSyntaxInfo *FindRegexSyntax(const EFI_REGEX_SYNTAX_TYPE &Guid) {
  for (const RegexSyntaxInfo &S : kSyntaxes) {
    if (*S.Guid == Guid) return &S;
  }
  return nullptr;
}

const RegexSyntaxInfo &RegexSyntaxInfoOf(RegexSyntax Syntax) {
  for (const RegexSyntaxInfo &S : kSyntaxes) {
    if (S.Syntax == Syntax) return S;
  }
  return kSyntaxes[0];
}

RegexMatchResult RegexMatch(std::u16string_view Subject, std::u16string_view Pattern, RegexSyntax Syntax) {
  RegexMatchResult Result;
  const RegexSyntaxInfo *Info = &RegexSyntaxInfoOf(Syntax);
  std::unique_ptr<pcre2_compile_context, ContextDeleter> Context(pcre2_compile_context_create(nullptr));
  if (!Context) return Failed(EFI_OUT_OF_RESOURCES);
  pcre2_set_newline(Context.get(), Info->Newline);
  int Error = 0;
  PCRE2_SIZE ErrorOffset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> Code(
      pcre2_compile(Units(Pattern), Pattern.size(), Info->CompileOptions, &Error, &ErrorOffset, Context.get()));
  if (!Code) return Failed(Error == PCRE2_ERROR_HEAPLIMIT ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> Data(pcre2_match_data_create_from_pattern(Code.get(), nullptr));
  if (!Data) return Failed(EFI_OUT_OF_RESOURCES);

  const int Rc = pcre2_match(Code.get(), Units(Subject), Subject.size(), 0, 0, Data.get(), nullptr);
  if (Rc == PCRE2_ERROR_NOMATCH) return Result;
  if (Rc < 0) return Failed(Rc == PCRE2_ERROR_NOMEMORY ? EFI_OUT_OF_RESOURCES : EFI_DEVICE_ERROR);

  uint32_t CaptureCount = 0;
  (void)pcre2_pattern_info(Code.get(), PCRE2_INFO_CAPTURECOUNT, &CaptureCount);
  const PCRE2_SIZE *Ovector = pcre2_get_ovector_pointer(Data.get());
  Result.Matched = true;
  // Groups past the highest one that matched are not reported by Rc but exist in the pattern.
  for (uint32_t Group = 0; Group <= CaptureCount; ++Group) {
    if (Group >= uint32_t(Rc) || Ovector[2 * Group] == PCRE2_UNSET) {
      Result.Groups.push_back(std::nullopt);
      continue;
    }
    Result.Groups.push_back(RegexGroup{Ovector[2 * Group], Ovector[2 * Group + 1] - Ovector[2 * Group]});
  }
  return Result;
}

} // namespace qv::host
