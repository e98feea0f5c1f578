// The formatter through all three entry points, and numeric conversions against the host's snprintf.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kit/Print.h"
#include "uefi/Uefi.h"

namespace {

// The enumerators differ in the width of the output and of the format; the last one writes CHAR16
// text from a CHAR8 format. A new enumerator also has to be added to ALL_ENTRIES, MakeCaller and
// EntryName, or the case table will not exercise it properly.
enum class Entry { Unicode, Ascii, UnicodeAsciiFormat };
constexpr Entry ALL_ENTRIES[] = {Entry::Unicode, Entry::Ascii, Entry::UnicodeAsciiFormat};

using Caller = std::function<UINTN(Entry, VOID *Buffer, UINTN BufferBytes, const VOID *Format)>;

// Format and Expected are kept as narrow text and converted for each entry point, while Call
// already holds the arguments. One case can thus run through the three functions unchanged.
struct PrintCase {
  const char *Format;
  const char *Expected;
  UINTN Chars; // buffer size in characters, terminator included
  Caller Call;
};

// The arguments are captured by value so that a case can be called repeatedly after the table is
// built. Pointers are copied as pointers, so what they point at must have static storage, as
// string literals and the file-level GUIDs do. The argument types matter too: a variadic callee
// reads as many bytes as the format says, so %lx needs a UINT64.
template <class... A> Caller MakeCaller(A... Args) {
  return [=](Entry E, VOID *Buffer, UINTN Bytes, const VOID *Format) -> UINTN {
    switch (E) {
    case Entry::Unicode:
      return UnicodeSPrint(static_cast<CHAR16 *>(Buffer), Bytes, static_cast<const CHAR16 *>(Format), Args...);
    case Entry::Ascii:
      return AsciiSPrint(static_cast<CHAR8 *>(Buffer), Bytes, static_cast<const CHAR8 *>(Format), Args...);
    case Entry::UnicodeAsciiFormat:
      return UnicodeSPrintAsciiFormat(static_cast<CHAR16 *>(Buffer), Bytes, static_cast<const CHAR8 *>(Format),
                                      Args...);
    }
    return 0;
  };
}

// 64 characters hold the longest complete output in the table, a 36-character GUID, together with
// its terminator.
template <class... A> PrintCase Case(const char *Format, const char *Expected, A... Args) {
  return {Format, Expected, 64, MakeCaller(Args...)};
}
// Chars counts the terminator, so 4 leaves room for "abc" out of "abcdef". With 10 characters and
// a field width of 1000000, nine spaces are written and the digit is lost.
template <class... A> PrintCase Truncated(UINTN Chars, const char *Format, const char *Expected, A... Args) {
  return {Format, Expected, Chars, MakeCaller(Args...)};
}

// These nulls have a pointer type, so the template deduces the same argument type as for a real
// string or GUID.
const CHAR16 *Null16 = nullptr;
const CHAR8 *Null8 = nullptr;
const EFI_GUID *NullGuid = nullptr;
const EFI_GUID Global = gEfiGlobalVariableGuid;
// The small field values check that each part is padded to its full width: 1 prints as 00000001
// and 0x0a as 0A.
const EFI_GUID Unaligned = {0x00000001, 0x0002, 0x0003, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0xff}};

// The table is built on the first call and then shared by reference. In the width cases the sign
// counts towards the width and comes before the zeros, so %05d of -42 gives -0042. A '-' flag
// overrides zero padding, and a negative '*' width means left justification, so -4 with the value
// 7 gives "7" and three spaces.
const std::vector<PrintCase> &Cases() {
  static const std::vector<PrintCase> All = {
      // Plain text and %%
      Case("", ""),
      Case("plain text", "plain text"),
      Case("100%%", "100%"),
      Case("%5%|", "    %|"),
      // Signed and unsigned decimal, 32 and 64 bit
      Case("%d %i", "42 -5", 42, -5),
      Case("%d", "-2147483648", INT32(-2147483647 - 1)),
      Case("%ld", "-9223372036854775808", INT64(-9223372036854775807LL - 1)),
      Case("%ld", "1234567890123", INT64(1234567890123LL)),
      Case("%u", "4294967295", UINT32(0xFFFFFFFFu)),
      Case("%lu", "18446744073709551615", UINT64(~0ULL)),
      // Hexadecimal
      Case("%x %X", "deadbeef DEADBEEF", UINT32(0xDEADBEEFu), UINT32(0xDEADBEEFu)),
      Case("%x", "0", UINT32(0)),
      Case("%lx|%lX", "123456789abcdef0|123456789ABCDEF0", UINT64(0x123456789ABCDEF0ULL),
           UINT64(0x123456789ABCDEF0ULL)),
      // Width, zero padding, left justification, '*'
      Case("[%5d]", "[   42]", 42),
      Case("[%-5d]", "[42   ]", 42),
      Case("[%05d]", "[00042]", 42),
      Case("[%05d]", "[-0042]", -42),
      Case("[%-05d]", "[42   ]", 42),
      Case("[%08X]", "[0000BEEF]", UINT32(0xBEEF)),
      Case("[%016lx]", "[00000000000000ff]", UINT64(0xFF)),
      Case("[%2d]", "[12345]", 12345),
      Case("[%*d]", "[     7]", 6, 7),
      Case("[%*d]", "[7   ]", -4, 7),
      Case("[%-*u]", "[9  ]", 3, 9u),
      // Pointers
      Case("%p", "0000000000001234", reinterpret_cast<const VOID *>(0x1234)),
      Case("%p", "0000000000000000", static_cast<const VOID *>(nullptr)),
      Case("[%-18p]", "[FFFF800000000000  ]", reinterpret_cast<const VOID *>(0xFFFF800000000000ULL)),
      // Strings and characters; %s is CHAR16 in every entry point
      Case("%s/%a", "Boot0001/PlatformLang", u"Boot0001", "PlatformLang"),
      Case("[%6s][%-6a]", "[    ab][cd    ]", u"ab", "cd"),
      Case("[%06s]", "[    ab]", u"ab"),
      Case("%s %a", "<null string> <null string>", Null16, Null8),
      Case("%c%c%3c", "ok  !", int(u'o'), int(u'k'), int(u'!')),
      // GUIDs
      Case("%g", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", &Global),
      Case("%g", "00000001-0002-0003-0405-060708090AFF", &Unaligned),
      Case("%g", "<null guid>", NullGuid),
      // Status texts, and the hex form of a value without one
      Case("%r", "Success", EFI_SUCCESS),
      Case("%r", "Not Found", EFI_NOT_FOUND),
      Case("%r", "Warning Stale Data", EFI_WARN_STALE_DATA),
      Case("%r", "Volume Corrupt", EFI_VOLUME_CORRUPTED),
      Case("%r", "HTTP Error", EFI_HTTP_ERROR),
      Case("%r", "0x8000000000000064", EncodeError(100)),
      Case("%r", "0x1D", EFI_STATUS(0x1D)),
      Case("[%-12r]", "[Not Found   ]", EFI_NOT_FOUND),
      // Several conversions together
      Case("%a=%s (%r) %d", "Boot=0001 (Access Denied) 3", "Boot", u"0001", EFI_ACCESS_DENIED, 3),
      // Unknown conversions are copied, a trailing '%' ends the output
      Case("%q|%-5q", "%q|%-5q"),
      Case("ab%", "ab"),
      Case("ab%-5", "ab"),
      // Truncation: the terminator always lands inside the buffer
      Truncated(1, "abc", ""),
      Truncated(4, "abcdef", "abc"),
      Truncated(5, "%d", "1234", 123456),
      Truncated(3, "%5d", "  ", 1),
      Truncated(6, "%g", "8BE4D", &Global),
      Truncated(4, "%r", "Not", EFI_NOT_FOUND),
      Truncated(8, "%s%s", "abcdefg", u"abcd", u"efgh"),
      Truncated(10, "%*d", "         ", 1000000, 1),
  };
  return All;
}

// Each char becomes one CHAR16 without any decoding. This suits the formats in the table, which
// are plain ASCII; a byte of 0x80 or more could be sign-extended where char is signed.
std::u16string Widen(const char *Text) { return std::u16string(Text, Text + std::char_traits<char>::length(Text)); }

// Runs one case through one entry point with a buffer of exactly the case's size, so ASan reports
// any write beyond it; returns the text and checks the count and the terminator.
std::string Format(const PrintCase &C, Entry E) {
  // The widened copy must live until the call is done, because the format pointer refers to its
  // storage.
  std::u16string WideFormat = Widen(C.Format);
  const VOID *Format = E == Entry::Unicode ? static_cast<const VOID *>(WideFormat.c_str()) : C.Format;
  if (E == Entry::Ascii) {
    // The '#' filling makes a missing terminator visible; a zeroed buffer would pass the check
    // without one having been written.
    std::vector<CHAR8> Buffer(C.Chars, '#');
    UINTN Count = C.Call(E, Buffer.data(), Buffer.size(), Format);
    EXPECT_LT(Count, C.Chars);
    EXPECT_EQ(Buffer[Count], '\0');
    return std::string(Buffer.data(), Count);
  }
  std::vector<CHAR16> Buffer(C.Chars, u'#');
  // The size is passed in bytes while the count comes back in characters, so a 64-character case
  // passes 128 and must return less than 64.
  UINTN Count = C.Call(E, Buffer.data(), Buffer.size() * sizeof(CHAR16), Format);
  EXPECT_LT(Count, C.Chars);
  EXPECT_EQ(Buffer[Count], u'\0');
  std::string Narrow;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The check comes before the narrowing cast, which would otherwise drop the high byte and
    // could turn a wrong character into a matching one.
    EXPECT_LT(Buffer[Index], 0x80) << "non-ASCII output at " << Index;
    Narrow.push_back(static_cast<char>(Buffer[Index]));
  }
  return Narrow;
}

const char *EntryName(Entry E) {
  return E == Entry::Unicode ? "UnicodeSPrint" : E == Entry::Ascii ? "AsciiSPrint" : "UnicodeSPrintAsciiFormat";
}

TEST(KitPrint, EveryCaseThroughEveryEntryPoint) {
  for (const PrintCase &C : Cases()) {
    for (Entry E : ALL_ENTRIES) {
      // The trace also covers the checks inside Format, so a failure there names the entry point,
      // the format and the buffer size.
      SCOPED_TRACE(std::string(EntryName(E)) + " \"" + C.Format + "\" into " + std::to_string(C.Chars));
      EXPECT_EQ(Format(C, E), C.Expected);
    }
  }
}

// The host C library is an independent implementation of the integer conversions we share with it.
TEST(KitPrint, IntegersAgreeWithSnprintf) {
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int before
  // the minus sign is applied.
  const INT32 Values32[] = {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1, 65535};
  // The signed values also go through the unsigned formats, where -1 must print as 4294967295 or
  // ffffffff. The '|' after a left-justified field marks where its trailing spaces end.
  const char *Formats32[] = {"%d", "%i", "%7d", "%-7d|", "%07d", "%u", "%12u", "%x", "%X", "%08x", "%-9X|", "%1x"};
  for (const char *Format : Formats32) {
    for (INT32 Value : Values32) {
      char Expected[64];
      char Actual[64];
      std::snprintf(Expected, sizeof(Expected), Format, Value);
      AsciiSPrint(Actual, sizeof(Actual), Format, Value);
      EXPECT_STREQ(Actual, Expected) << Format << " of " << Value;
    }
  }
  // The low 32 bits of 1LL << 40 are zero, so a conversion that dropped the upper half would print
  // 0 instead of 1099511627776.
  const INT64 Values64[] = {0, -1, 1LL << 40, -(1LL << 40), 9223372036854775807LL, -9223372036854775807LL - 1};
  // Each pair holds our format and the host's. Our %l means 64 bits, while the host's long may be
  // narrower, so the host is given %ll.
  const char *Formats64[][2] = {{"%ld", "%lld"}, {"%-22ld|", "%-22lld|"}, {"%022ld", "%022lld"},
                                {"%lu", "%llu"}, {"%lx", "%llx"},         {"%020lX", "%020llX"}};
  for (const auto &Format : Formats64) {
    for (INT64 Value : Values64) {
      char Expected[64];
      char Actual[64];
      std::snprintf(Expected, sizeof(Expected), Format[1], Value);
      AsciiSPrint(Actual, sizeof(Actual), Format[0], Value);
      EXPECT_STREQ(Actual, Expected) << Format[0] << " of " << Value;
    }
  }
}

TEST(KitPrint, BuffersTooSmallForTheTerminatorAreLeftAlone) {
  CHAR16 Wide[2] = {u'#', u'#'};
  EXPECT_EQ(UnicodeSPrint(Wide, 0, u"abc"), 0u);
  EXPECT_EQ(UnicodeSPrint(Wide, 1, u"abc"), 0u) << "one byte holds no CHAR16";
  EXPECT_EQ(Wide[0], u'#');
  CHAR8 Narrow[2] = {'#', '#'};
  EXPECT_EQ(AsciiSPrint(Narrow, 0, "abc"), 0u);
  EXPECT_EQ(Narrow[0], '#');
  // A null buffer is rejected even though the size claims there is room, and the result is 0 as
  // for a buffer that is too small.
  EXPECT_EQ(AsciiSPrint(nullptr, 16, "abc"), 0u);
  EXPECT_EQ(UnicodeSPrint(nullptr, 16, u"abc"), 0u);

  // An odd byte count rounds down to whole characters.
  CHAR16 Three[3];
  // Seven bytes make three whole CHAR16s: two letters and the terminator, so the count is 2.
  // Rounding up to four would write past the end of Three.
  EXPECT_EQ(UnicodeSPrint(Three, 7, u"%a", "abcdef"), 2u);
  EXPECT_EQ(std::u16string(Three), u"ab");

  // A null format differs from an unusable buffer: there is room for the terminator, so it is
  // written and the caller gets an empty string.
  CHAR8 Empty[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(AsciiSPrint(Empty, sizeof(Empty), nullptr), 0u);
  EXPECT_EQ(Empty[0], '\0');
}

TEST(KitPrint, CharactersOutsideAsciiBecomeQuestionMarks) {
  CHAR8 Narrow[32];
  // The count of 13 is 5 for the %s text, 1 for the %c and 5 for the %a text, plus two bars. The
  // last letter of the %a text is two UTF-8 bytes, and each byte becomes its own question mark.
  EXPECT_EQ(AsciiSPrint(Narrow, sizeof(Narrow), "%s|%c|%a", u"Gr\u00fc\u00dfe", int(u'\u20ac'), "caf\xc3\xa9"), 13u);
  EXPECT_STREQ(Narrow, "Gr??e|?|caf??");
  CHAR16 Wide[32];
  // CHAR16 output keeps the characters that arrive as CHAR16 through %s and %c. The non-ASCII
  // bytes of the CHAR8 string are still replaced.
  UnicodeSPrint(Wide, sizeof(Wide), u"%s|%c|%a", u"Gr\u00fc\u00dfe", int(u'\u20ac'), "caf\xc3\xa9");
  EXPECT_EQ(std::u16string(Wide), u"Gr\u00fc\u00dfe|\u20ac|caf??");
  UnicodeSPrintAsciiFormat(Wide, sizeof(Wide), "\xc3\xa9%s", u"\u00e9");
  EXPECT_EQ(std::u16string(Wide), u"??\u00e9");
}

// Every status the UEFI definitions name has its own text, so %r never falls back to hex for them.
TEST(KitPrint, EveryNamedStatusHasADistinctText) {
  // The list is kept by hand, so a status added to the definitions is checked only once it is
  // added here as well.
  const EFI_STATUS Named[] = {EFI_SUCCESS,
                              EFI_WARN_UNKNOWN_GLYPH,
                              EFI_WARN_DELETE_FAILURE,
                              EFI_WARN_WRITE_FAILURE,
                              EFI_WARN_BUFFER_TOO_SMALL,
                              EFI_WARN_STALE_DATA,
                              EFI_WARN_FILE_SYSTEM,
                              EFI_WARN_RESET_REQUIRED,
                              EFI_LOAD_ERROR,
                              EFI_INVALID_PARAMETER,
                              EFI_UNSUPPORTED,
                              EFI_BAD_BUFFER_SIZE,
                              EFI_BUFFER_TOO_SMALL,
                              EFI_NOT_READY,
                              EFI_DEVICE_ERROR,
                              EFI_WRITE_PROTECTED,
                              EFI_OUT_OF_RESOURCES,
                              EFI_VOLUME_CORRUPTED,
                              EFI_VOLUME_FULL,
                              EFI_NO_MEDIA,
                              EFI_MEDIA_CHANGED,
                              EFI_NOT_FOUND,
                              EFI_ACCESS_DENIED,
                              EFI_NO_RESPONSE,
                              EFI_NO_MAPPING,
                              EFI_TIMEOUT,
                              EFI_NOT_STARTED,
                              EFI_ALREADY_STARTED,
                              EFI_ABORTED,
                              EFI_ICMP_ERROR,
                              EFI_TFTP_ERROR,
                              EFI_PROTOCOL_ERROR,
                              EFI_INCOMPATIBLE_VERSION,
                              EFI_SECURITY_VIOLATION,
                              EFI_CRC_ERROR,
                              EFI_END_OF_MEDIA,
                              EFI_END_OF_FILE,
                              EFI_INVALID_LANGUAGE,
                              EFI_COMPROMISED_DATA,
                              EFI_IP_ADDRESS_CONFLICT,
                              EFI_HTTP_ERROR};
  // The set stores std::string copies, so duplicates are found by their text and not by their
  // address.
  std::set<std::string> Seen;
  for (EFI_STATUS Status : Named) {
    const CHAR8 *Text = StatusText(Status);
    // This has to stop the test, because a null pointer cannot be turned into the std::string
    // inserted next.
    ASSERT_NE(Text, nullptr) << std::hex << Status;
    EXPECT_TRUE(Seen.insert(Text).second) << "duplicate text " << Text;
  }
  // Values without a name must give null, which is what lets %r choose the hex form. Error 29 lies
  // in a gap between named errors, and 8 is the first value after the named warnings.
  EXPECT_EQ(StatusText(EncodeError(29)), nullptr);
  EXPECT_EQ(StatusText(8), nullptr);
}

} // namespace
