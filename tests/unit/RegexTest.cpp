// The regular expression protocol against PCRE2 called directly: same verdicts, same captures.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <gtest/gtest.h>
#include <pcre2.h>

#include <optional>

#include "CoreFixture.h"
#include "firmware/RegularExpressionService.h"

namespace qv::host::test {
namespace {

// Groups stays empty unless there was a match. Entry 0 is then the whole match, and a group that
// took no part is nullopt, which is different from a group that matched an empty string.
struct Reference {
  bool Compiled = false;
  bool Matched = false;
  std::vector<std::optional<std::pair<size_t, size_t>>> Groups; // offset, length
};

// The options each syntax type is documented to approximate it with.
struct ReferenceSyntax {
  const EFI_GUID *Guid;
  uint32_t Options;
  uint32_t Newline;
};
// PCRE2_MATCH_INVALID_UTF lets a subject with an unpaired surrogate be searched instead of being
// refused as a whole.
constexpr uint32_t kUtf = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
// With DOTALL a dot also matches a newline, so ^a.c$ matches "a\nc" here but not under kPerl.
// DOLLAR_ENDONLY ties $ to the very end of the subject.
const ReferenceSyntax kPosix = {&gEfiRegexSyntaxTypePosixExtendedGuid,
                                kUtf | PCRE2_UCP | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, PCRE2_NEWLINE_LF};
const ReferenceSyntax kPerl = {&gEfiRegexSyntaxTypePerlGuid, kUtf | PCRE2_UCP, PCRE2_NEWLINE_LF};
const ReferenceSyntax kEcma = {&gEfiRegexSyntaxTypeEcma262Guid,
                               kUtf | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY,
                               PCRE2_NEWLINE_ANY};

// Compiles and runs the pattern directly with PCRE2 and turns the outcome into a Reference. A
// pattern that does not compile returns early with Compiled false. Offsets and lengths count
// 16-bit units, as the library is used at that width.
Reference Pcre2(const std::u16string &Subject, const std::u16string &Pattern, const ReferenceSyntax &Syntax) {
  Reference R;
  pcre2_compile_context *Context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(Context, Syntax.Newline);
  int Error;
  PCRE2_SIZE Offset;
  pcre2_code *Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(), Syntax.Options, &Error,
                                   &Offset, Context);
  pcre2_compile_context_free(Context);
  if (Code == nullptr) return R;
  R.Compiled = true;
  pcre2_match_data *Data = pcre2_match_data_create_from_pattern(Code, nullptr);
  int Rc = pcre2_match(Code, reinterpret_cast<PCRE2_SPTR>(Subject.data()), Subject.size(), 0, 0, Data, nullptr);
  // A positive result is the highest group that matched plus one. The match data is sized from the
  // pattern, so 0, which means too little room, does not arise; negative values mean no match or
  // an error.
  if (Rc > 0) {
    R.Matched = true;
    uint32_t Count = 0;
    pcre2_pattern_info(Code, PCRE2_INFO_CAPTURECOUNT, &Count);
    PCRE2_SIZE *V = pcre2_get_ovector_pointer(Data);
    for (uint32_t I = 0; I <= Count; ++I) {
      if (I < uint32_t(Rc) && V[2 * I] != PCRE2_UNSET)
        R.Groups.push_back(std::pair(V[2 * I], V[2 * I + 1] - V[2 * I]));
      else
        R.Groups.push_back(std::nullopt);
    }
  }
  pcre2_match_data_free(Data);
  pcre2_code_free(Code);
  return R;
}

class RegexTest : public CoreFixture {
protected:
  void SetUp() override {
    // The base fixture has to be set up first, because starting the service uses its C and St.
    CoreFixture::SetUp();
    Service.Start(C->CreateComponentImage("regex"), St);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_REGULAR_EXPRESSION_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Regex)),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The service is stopped while the base fixture it was started on still exists.
    Service.Stop();
    CoreFixture::TearDown();
  }
  RegularExpressionService Service;
  EFI_REGULAR_EXPRESSION_PROTOCOL *Regex = nullptr;
};

std::u16string WithUnpairedSurrogate() {
  std::u16string S = u"ab?cd";
  S[2] = char16_t(0xD800);
  return S;
}

TEST_F(RegexTest, AgreesWithPcre2) {
  struct Case {
    std::u16string Pattern;
    std::u16string Subject;
    const ReferenceSyntax *Syntax;
  };
  // Several pairs repeat one pattern and subject under two syntaxes that differ. For example, a$
  // on "a\n" matches under kPerl, which accepts a final newline, but not under kEcma. The expected
  // verdicts come from PCRE2 and not from the table.
  const Case Cases[] = {
      {u"(\\w+)@(\\w+)\\.com", u"mail bob@example.com now", &kPerl},
      {u"[[:word:]]+", u"--\u00fcber_1--", &kPerl},
      {u"[[:word:]]+", u"--\u00fcber_1--", &kPosix},
      {u"^a.c$", u"a\nc", &kPosix},
      {u"^a.c$", u"a\nc", &kPerl},
      {u"a$", u"a\n", &kPerl},
      {u"a$", u"a\n", &kEcma},
      {u"\\u0041(B)?C", u"xAC", &kEcma},
      {u"(x)|(y)", u"--y--", &kPerl},
      {u"a.b", u"a\u2028b", &kEcma},
      {u"a.b", u"a\u2028b", &kPerl},
      {u"\\d{3}-\\d{4}", u"call 555-0199", &kEcma},
      {u"xyz", u"abc", &kPosix},
      {u"c(d)", WithUnpairedSurrogate(), &kPerl},
      {u"b.c", WithUnpairedSurrogate(), &kPerl},
      {u"\U0001F600(.)", u"\U0001F600\U0001F601", &kPerl},
  };
  for (const Case &Test : Cases) {
    const Reference Want = Pcre2(Test.Subject, Test.Pattern, *Test.Syntax);
    ASSERT_TRUE(Want.Compiled);
    // Copies that can be written to, as the protocol takes non-const pointers. Subject must stay
    // alive and unchanged until the captures have been compared with its address.
    std::u16string Subject = Test.Subject, Pattern = Test.Pattern;
    EFI_GUID Syntax = *Test.Syntax->Guid;
    BOOLEAN Result = FALSE;
    EFI_REGEX_CAPTURE *Captures = nullptr;
    // Starts at a value no row produces, so the 0 expected after a failed match must have been
    // written by the call.
    UINTN Count = 99;
    const std::string Name = Utf8FromUtf16(Test.Pattern) + " on " + Utf8FromUtf16(Test.Subject);
    ASSERT_EQ(Regex->MatchString(Regex, Subject.data(), Pattern.data(), &Syntax, &Result, &Captures, &Count),
              EFI_SUCCESS)
        << Name;
    EXPECT_EQ(Result != FALSE, Want.Matched) << Name;
    if (!Want.Matched) {
      EXPECT_EQ(Captures, nullptr) << Name;
      EXPECT_EQ(Count, 0u) << Name;
      continue;
    }
    ASSERT_NE(Captures, nullptr) << Name;
    // Asserted rather than expected, because the loop below uses Count to index Want.Groups.
    ASSERT_EQ(Count, Want.Groups.size()) << Name;
    for (size_t I = 0; I < Count; ++I) {
      if (!Want.Groups[I]) {
        EXPECT_EQ(Captures[I].CapturePtr, nullptr) << Name << " group " << I;
        continue;
      }
      // Captures point into the caller's own string.
      EXPECT_EQ(Captures[I].CapturePtr, Subject.data() + Want.Groups[I]->first) << Name << " group " << I;
      // Lengths count 16-bit units too: in the last row group 1 is the second emoji, at offset 2
      // with length 2.
      EXPECT_EQ(Captures[I].Length, Want.Groups[I]->second) << Name << " group " << I;
    }
    // The caller owns the capture array and gives it back with one FreePool call. The check of
    // PoolProblems after the loop reports whatever pool trouble is left.
    EXPECT_EQ(Bs->FreePool(Captures), EFI_SUCCESS) << Name;
  }
  for (const PoolProblem &P : C->PoolProblems())
    ADD_FAILURE() << P.Kind << " of " << P.Size << " bytes by " << P.Image;
}

TEST_F(RegexTest, CapturesAreOptionalAndErrorsAreReported) {
  std::u16string Subject = u"abc", Good = u"b", Bad = u"(b";
  BOOLEAN Result = FALSE;
  // A null syntax type is accepted, and so are null captures as long as the count is null too.
  EXPECT_EQ(Regex->MatchString(Regex, Subject.data(), Good.data(), nullptr, &Result, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Result);
  EXPECT_EQ(Regex->MatchString(Regex, Subject.data(), Bad.data(), nullptr, &Result, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EFI_GUID Unknown = {1, 2, 3, {}};
  EXPECT_EQ(Regex->MatchString(Regex, Subject.data(), Good.data(), &Unknown, &Result, nullptr, nullptr),
            EFI_UNSUPPORTED);
  // An unpaired surrogate cannot be matched, but does not fail the match elsewhere in the string.
  std::u16string Broken = WithUnpairedSurrogate(), AfterIt = u"cd$";
  // Result is still TRUE from the first call, so it is cleared to make sure that the next match
  // sets it.
  Result = FALSE;
  EXPECT_EQ(Regex->MatchString(Regex, Broken.data(), AfterIt.data(), nullptr, &Result, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Result);
  EFI_REGEX_CAPTURE *Captures = nullptr;
  // Asking for captures without a place for their count is refused.
  EXPECT_EQ(Regex->MatchString(Regex, Subject.data(), Good.data(), nullptr, &Result, &Captures, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Regex->MatchString(Regex, nullptr, Good.data(), nullptr, &Result, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RegexTest, GetInfoListsTheSyntaxTypes) {
  // The usual EFI size query: with no room the call fails and stores the size it needs, three
  // GUIDs of 16 bytes, 48 in all.
  UINTN Size = 0;
  EXPECT_EQ(Regex->GetInfo(Regex, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, 3 * sizeof(EFI_GUID));
  std::vector<EFI_GUID> List(4);
  // Room for one of the three is still too small. Size must again come back as the full 48 bytes.
  Size = sizeof(EFI_GUID);
  EXPECT_EQ(Regex->GetInfo(Regex, &Size, List.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3 * sizeof(EFI_GUID));
  // With 64 bytes offered, Size must shrink to the 48 actually used.
  Size = List.size() * sizeof(EFI_GUID);
  ASSERT_EQ(Regex->GetInfo(Regex, &Size, List.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 3 * sizeof(EFI_GUID));
  // Drops the unused fourth entry, so that the comparison covers just the three returned, in their
  // order.
  List.resize(3);
  EXPECT_EQ(List, (std::vector<EFI_GUID>{gEfiRegexSyntaxTypePerlGuid, gEfiRegexSyntaxTypePosixExtendedGuid,
                                         gEfiRegexSyntaxTypeEcma262Guid}));
}

} // namespace
} // namespace qv::host::test
