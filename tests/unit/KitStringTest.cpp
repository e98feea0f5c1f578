// Bounded copies and concatenation, comparison, width conversion and number parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitFixture.h"
#include "kit/String.h"

namespace {

// Runs the kit's string functions over tables of inputs and checks the status, the text left
// behind and, for number parsing, where the parse stopped. The copy and number tables drive the
// wide and the ASCII functions from the same row, so both widths must agree. For copies, an
// operation code picks the function and the buffers are rebuilt for each row, so rows don't depend
// on each other. Overlaps, null destinations and missing terminators need special buffers and are
// tested apart. The last test uses a pool fixture because it checks an allocation.
enum class Op { Cpy, NCpy, Cat, NCat };

// DestMax counts characters with the terminator, so "abc" needs 4. The same row is used for both
// widths, which is why sizes here are never in bytes.
struct CopyCase {
  const char *Name;
  Op Operation;
  const char16_t *Initial; // destination contents before the call (terminated)
  UINTN DestMax;
  const char16_t *Source;
  UINTN Length; // for the n forms
  EFI_STATUS Status;
  const char16_t *Result;
};

// Rows come in pairs around the limit: "ab" plus "cde" needs 6 slots, so 6 succeeds and 5 is
// refused. A copy that is too long empties the destination, while a concatenation that is too long
// keeps the old text. With a zero size or a null source the destination must stay as it was, hence
// "xy" in those results.
const CopyCase COPY_CASES[] = {
    {"copy fits exactly", Op::Cpy, u"", 4, u"abc", 0, EFI_SUCCESS, u"abc"},
    {"copy one short", Op::Cpy, u"xy", 3, u"abc", 0, EFI_BUFFER_TOO_SMALL, u""},
    {"copy empty", Op::Cpy, u"xy", 3, u"", 0, EFI_SUCCESS, u""},
    {"ncopy takes Length", Op::NCpy, u"", 4, u"abcdef", 3, EFI_SUCCESS, u"abc"},
    {"ncopy Length too long", Op::NCpy, u"", 3, u"abcdef", 3, EFI_BUFFER_TOO_SMALL, u""},
    {"ncopy short source", Op::NCpy, u"", 8, u"ab", 5, EFI_SUCCESS, u"ab"},
    {"ncopy zero", Op::NCpy, u"xy", 3, u"ab", 0, EFI_SUCCESS, u""},
    {"cat fits exactly", Op::Cat, u"ab", 6, u"cde", 0, EFI_SUCCESS, u"abcde"},
    {"cat one short keeps the old", Op::Cat, u"ab", 5, u"cde", 0, EFI_BUFFER_TOO_SMALL, u"ab"},
    {"cat into full", Op::Cat, u"abcd", 5, u"", 0, EFI_SUCCESS, u"abcd"},
    {"ncat takes Length", Op::NCat, u"ab", 6, u"cdefgh", 3, EFI_SUCCESS, u"abcde"},
    {"ncat Length too long", Op::NCat, u"ab", 5, u"cdefgh", 3, EFI_BUFFER_TOO_SMALL, u"ab"},
    {"copy zero size", Op::Cpy, u"xy", 0, u"a", 0, EFI_INVALID_PARAMETER, u"xy"},
    {"cat zero size", Op::Cat, u"xy", 0, u"a", 0, EFI_INVALID_PARAMETER, u"xy"},
    {"copy null source", Op::Cpy, u"xy", 3, nullptr, 0, EFI_INVALID_PARAMETER, u"xy"},
    {"cat null source", Op::NCat, u"xy", 3, nullptr, 1, EFI_INVALID_PARAMETER, u"xy"},
};

// Length reaches only the n forms; the Cpy and Cat rows carry 0 there and it is ignored.
EFI_STATUS Apply(Op Operation, CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  switch (Operation) {
  case Op::Cpy:
    return StrCpyS(Destination, DestMax, Source);
  case Op::NCpy:
    return StrnCpyS(Destination, DestMax, Source, Length);
  case Op::Cat:
    return StrCatS(Destination, DestMax, Source);
  case Op::NCat:
    return StrnCatS(Destination, DestMax, Source, Length);
  }
  // Reached only with a value outside the enum. No row expects this status, so such a row would
  // fail its check.
  return EFI_UNSUPPORTED;
}

EFI_STATUS ApplyAscii(Op Operation, CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  switch (Operation) {
  case Op::Cpy:
    return AsciiStrCpyS(Destination, DestMax, Source);
  case Op::NCpy:
    return AsciiStrnCpyS(Destination, DestMax, Source, Length);
  case Op::Cat:
    return AsciiStrCatS(Destination, DestMax, Source);
  case Op::NCat:
    return AsciiStrnCatS(Destination, DestMax, Source, Length);
  }
  return EFI_UNSUPPORTED;
}

// Each unit is cast to char, which keeps the value only for ASCII, so the copy table must stay
// ASCII. Null becomes an empty string, so a caller that needs a null must pass it on itself.
std::string Narrow(const char16_t *Text) {
  return Text == nullptr ? std::string() : std::string(Text, Text + std::char_traits<char16_t>::length(Text));
}

// The destination is a heap block of exactly DestMax characters (at least the initial string), so
// ASan reports a write past DestMax.
TEST(KitString, BoundedCopyAndConcatenation) {
  for (const CopyCase &C : COPY_CASES) {
    SCOPED_TRACE(C.Name);
    std::u16string Initial(C.Initial);
    // A row may state a size smaller than its initial text: "xy" with DestMax 0 still needs 3
    // slots to hold the text and its terminator.
    UINTN Slots = std::max<UINTN>(C.DestMax, Initial.size() + 1);
    // The filler is not zero, so a copy that forgets its terminator can't be hidden by cleared
    // memory.
    std::vector<CHAR16> Wide(Slots, u'#');
    std::copy(Initial.begin(), Initial.end() + 1, Wide.begin());
    EXPECT_EQ(Apply(C.Operation, Wide.data(), C.DestMax, C.Source, C.Length), C.Status);
    EXPECT_EQ(std::u16string(Wide.data()), std::u16string(C.Result));

    std::string NarrowInitial = Narrow(C.Initial);
    std::string NarrowSource = Narrow(C.Source);
    std::vector<CHAR8> Ascii(Slots, '#');
    std::copy(NarrowInitial.begin(), NarrowInitial.end() + 1, Ascii.begin());
    // The null test looks at C.Source because Narrow has already turned null into "", which would
    // make the null source rows valid calls.
    EXPECT_EQ(ApplyAscii(C.Operation, Ascii.data(), C.DestMax, C.Source ? NarrowSource.c_str() : nullptr, C.Length),
              C.Status);
    EXPECT_EQ(std::string(Ascii.data()), Narrow(C.Result));
  }
}

TEST(KitString, RefusesOverlapAndUnterminatedDestinations) {
  CHAR16 Buffer[16] = u"abcdefgh";
  // The source text and its terminator fill slots 0 to 8 and the destination starts at slot 2, so
  // the two share memory.
  EXPECT_EQ(StrCpyS(Buffer + 2, 12, Buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(Buffer[2], u'\0') << "a refused copy leaves an empty string";
  CHAR16 Tail[16] = u"abcdefgh";
  // The source is the tail of the destination's own text. Appending would start at slot 8, on the
  // terminator that ends the source.
  EXPECT_EQ(StrCatS(Tail, 16, Tail + 1), EFI_ACCESS_DENIED);
  EXPECT_EQ(std::u16string(Tail), u"abcdefgh");
  CHAR8 Ascii[16] = "abcdefgh";
  // Only two characters would be read, slots 0 and 1, but the destination starts at slot 1, so one
  // shared character is enough for a refusal.
  EXPECT_EQ(AsciiStrnCpyS(Ascii + 1, 4, Ascii, 2), EFI_ACCESS_DENIED);

  // Adjacent but disjoint ranges are not an overlap.
  CHAR16 Split[8] = u"abc";
  EXPECT_EQ(StrCpyS(Split + 4, 4, Split), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Split + 4), u"abc");

  // With no terminator in the 3 slots there is no place to append. This has its own status, apart
  // from the one for too little room.
  CHAR16 Full[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StrCatS(Full, 3, u"d"), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Full[2], u'c');
  EXPECT_EQ(StrCpyS(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCatS(nullptr, 4, "a"), EFI_INVALID_PARAMETER);
}

TEST(KitString, Lengths) {
  // The length function must stop at the given limit, since there is no terminator to find.
  const CHAR16 Unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StrnLenS(Unterminated, 3), 3u);
  EXPECT_EQ(StrnLenS(u"ab", 8), 2u);
  EXPECT_EQ(StrnLenS(u"ab", 0), 0u);
  EXPECT_EQ(StrnLenS(nullptr, 8), 0u);
  EXPECT_EQ(StrLen(u"Boot0001"), 8u);
  // Sizes are in bytes and include the terminator: (2 + 1) * 2 = 6 here, and 3 for the same ASCII
  // text.
  EXPECT_EQ(StrSize(u"ab"), 6u);
  EXPECT_EQ(StrSize(u""), 2u);
  EXPECT_EQ(AsciiStrSize("ab"), 3u);
  EXPECT_EQ(AsciiStrnLenS("abc", 2), 2u);
  EXPECT_EQ(StrLen(nullptr), 0u);
}

// Reduces a comparison to -1, 0 or 1, so the tests depend on the sign of the result and not on its
// size.
int Sign(INTN Value) { return Value < 0 ? -1 : Value > 0 ? 1 : 0; }

TEST(KitString, Comparisons) {
  struct Case {
    const char16_t *A;
    const char16_t *B;
    int Exact;
    int Folded;
  };
  // Null ranks as an empty string: equal to "" and below "a". The 0xFFFF row shows that units
  // compare as unsigned values.
  const Case Cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"abd", -1, -1},
      {u"abc", u"ab", 1, 1},
      {u"", u"", 0, 0},
      {nullptr, u"", 0, 0},
      {u"a", nullptr, 1, 1},
      {u"Boot0001", u"BOOT0001", 1, 0},
      // Folding is to upper case: '_' sits between 'Z' and 'a'.
      {u"_", u"a", -1, 1},
      // Only ASCII letters fold.
      {u"\u00e9", u"\u00c9", 1, 1},
      {u"\uffff", u"a", 1, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.A) + " vs " + Narrow(C.B));
    EXPECT_EQ(Sign(StrCmp(C.A, C.B)), C.Exact);
    EXPECT_EQ(Sign(StriCmp(C.A, C.B)), C.Folded);
    // Swapping the arguments must flip the sign, which a function that only detects inequality
    // would fail.
    EXPECT_EQ(Sign(StrCmp(C.B, C.A)), -C.Exact);
  }
  EXPECT_EQ(StrnCmp(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(StrnCmp(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(StrnCmp(u"a", u"b", 0), 0);
  EXPECT_EQ(AsciiStriCmp("PlatformLang", "PLATFORMLANG"), 0);
  EXPECT_EQ(AsciiStrnCmp("en-US", "en-GB", 3), 0);
  // Bytes above 0x7F sort above ASCII even though CHAR8 is signed.
  EXPECT_GT(AsciiStrCmp("\x80", "a"), 0);
}

TEST(KitString, StrStrFindsTheFirstOccurrence) {
  struct Case {
    const char16_t *Haystack;
    const char16_t *Needle;
    int Offset; // -1: absent
  };
  // In "aab" the search for "ab" fails at index 0 after one matching character and must restart at
  // index 1. An empty needle matches at 0.
  const Case Cases[] = {{u"Boot0001", u"0001", 4}, {u"abc", u"", 0},    {u"abc", u"abcd", -1},
                        {u"aab", u"ab", 1},        {u"abab", u"ab", 0}, {u"", u"a", -1}};
  for (const Case &C : Cases) {
    const CHAR16 *Found = StrStr(C.Haystack, C.Needle);
    EXPECT_EQ(Found == nullptr ? -1 : int(Found - C.Haystack), C.Offset)
        << Narrow(C.Haystack) << " / " << Narrow(C.Needle);
  }
  EXPECT_EQ(StrStr(static_cast<const CHAR16 *>(nullptr), u"a"), nullptr);
  EXPECT_EQ(StrStr(u"a", nullptr), nullptr);
}

TEST(KitString, WidthConversions) {
  CHAR16 Wide[8];
  EXPECT_EQ(AsciiStrToUnicodeStrS("Boot\x80", Wide, 8), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), u"Boot?");
  EXPECT_EQ(AsciiStrToUnicodeStrS("12345678", Wide, 8), EFI_BUFFER_TOO_SMALL);
  // Wide still held "Boot?" from the call before, so this shows that a failed conversion empties
  // the destination.
  EXPECT_EQ(Wide[0], u'\0');
  CHAR8 Ascii[8];
  // Each unit outside ASCII gives one '?', so the length stays the same: 5 units in, 5 characters
  // out.
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"Gr\u00fc\u00dfe", Ascii, 8), EFI_SUCCESS);
  EXPECT_STREQ(Ascii, "Gr??e");
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"1234567", Ascii, 8), EFI_SUCCESS);
  EXPECT_EQ(UnicodeStrToAsciiStrS(u"12345678", Ascii, 8), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(UnicodeStrToAsciiStrS(nullptr, Ascii, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrToUnicodeStrS("a", Wide, 0), EFI_INVALID_PARAMETER);
}

TEST(KitString, NumberParsing) {
  // Stays in the output when a parse overflows, which proves that nothing was written. The
  // matching End of 99 stands for an end pointer that is still null.
  constexpr UINTN SENTINEL = 0x5A5A;
  struct Case {
    const char *Input;
    UINT32 Base;
    EFI_STATUS Status;
    UINTN Value;
    UINTN End; // characters consumed (from the start of Input)
  };
  // The prefix counts only when a hex digit follows: "0x" parses as the digit 0 and stops at index
  // 1. Without digits the end is the start of the input, even after blanks. Leading zeros don't
  // count towards overflow, so 17 digits after "0x" give 1 and end at 19.
  const Case Cases[] = {
      {"123", 10, EFI_SUCCESS, 123, 3},
      {"  \t42abc", 10, EFI_SUCCESS, 42, 5},
      {"007", 10, EFI_SUCCESS, 7, 3},
      {"abc", 10, EFI_SUCCESS, 0, 0},
      {"  ", 10, EFI_SUCCESS, 0, 0},
      {"18446744073709551615", 10, EFI_SUCCESS, ~0ULL, 20},
      {"18446744073709551616", 10, EFI_UNSUPPORTED, SENTINEL, 99},
      {"99999999999999999999", 10, EFI_UNSUPPORTED, SENTINEL, 99},
      {"0x1F", 16, EFI_SUCCESS, 0x1F, 4},
      {"0X1f,", 16, EFI_SUCCESS, 0x1F, 4},
      {"1fG", 16, EFI_SUCCESS, 0x1F, 2},
      {"0x", 16, EFI_SUCCESS, 0, 1},
      {"0xg", 16, EFI_SUCCESS, 0, 1},
      {"x1", 16, EFI_SUCCESS, 0, 0},
      {"FFFFFFFFFFFFFFFF", 16, EFI_SUCCESS, ~0ULL, 16},
      {"0x00000000000000001", 16, EFI_SUCCESS, 1, 19},
      {"10000000000000000", 16, EFI_UNSUPPORTED, SENTINEL, 99},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Input);
    // The inputs are ASCII, so widening keeps every index and one End value serves both widths.
    std::u16string Wide(C.Input, C.Input + std::char_traits<char>::length(C.Input));
    UINTN Value = SENTINEL;
    const CHAR16 *WideEnd = nullptr;
    EFI_STATUS Status = C.Base == 10 ? StrDecimalToUintnS(Wide.c_str(), &WideEnd, &Value)
                                     : StrHexToUintnS(Wide.c_str(), &WideEnd, &Value);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(WideEnd == nullptr ? 99 : UINTN(WideEnd - Wide.c_str()), C.End);

    UINTN AsciiValue = SENTINEL;
    const CHAR8 *AsciiEnd = nullptr;
    Status = C.Base == 10 ? AsciiStrDecimalToUintnS(C.Input, &AsciiEnd, &AsciiValue)
                          : AsciiStrHexToUintnS(C.Input, &AsciiEnd, &AsciiValue);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(AsciiValue, C.Value);
    EXPECT_EQ(AsciiEnd == nullptr ? 99 : UINTN(AsciiEnd - C.Input), C.End);
  }
  UINTN Value = 0;
  EXPECT_EQ(StrDecimalToUintnS(u"5", nullptr, &Value), EFI_SUCCESS) << "the end pointer is optional";
  EXPECT_EQ(Value, 5u);
  EXPECT_EQ(StrHexToUintnS(nullptr, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrDecimalToUintnS("1", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

using KitStringPool = KitFixture;

TEST_F(KitStringPool, StrDuplicateMakesAnOwnedPoolCopy) {
  const CHAR16 *Original = u"PlatformLang";
  {
    PoolPtr<CHAR16> Copy = StrDuplicate(Original);
    ASSERT_TRUE(Copy);
    EXPECT_NE(Copy.Get(), Original);
    EXPECT_EQ(std::u16string(Copy.Get()), u"PlatformLang");
    // The fake's record of live blocks must hold this address, so the copy came from the pool.
    EXPECT_EQ(Fake.Pool.count(Copy.Get()), 1u);
  }
  EXPECT_FALSE(StrDuplicate(nullptr));
  // From here an allocation fails, so the successful copy has to be tested first.
  Fake.PoolLimit = 0;
  EXPECT_FALSE(StrDuplicate(Original));
}

} // namespace
