// The byte layouts and text forms scenario values are given in.
#include <gtest/gtest.h>

#include "qvsim/StatusText.h"
#include "qvsim/ValueText.h"
#include "qvsim/VariableData.h"
#include "uefi/LoadOption.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Pins the exact bytes and text that scenario values turn into, and which spellings are refused.
// The data helpers build variable contents as little-endian bytes, while the parse and print
// helpers go between text and GUIDs, attributes, statuses and hex. Parsers report bad input as an
// empty optional, so the tests check for a missing value and not for an error text.
TEST(ScenarioData, Utf16IsLittleEndianAndNulTerminated) {
  EXPECT_EQ(Utf16Data("en"), (Bytes{'e', 0, 'n', 0, 0, 0}));
  // Even empty text yields its two terminator bytes.
  EXPECT_EQ(Utf16Data(""), (Bytes{0, 0}));
  // U+00E9 and U+1F600 (a surrogate pair D83D DE00).
  EXPECT_EQ(Utf16Data("\xc3\xa9\xf0\x9f\x98\x80"), (Bytes{0xe9, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0}));
  EXPECT_EQ(Utf8FromUtf16(u"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(ScenarioData, NumbersAndListsAreLittleEndian) {
  // The zero in the middle is an ordinary element: it neither ends the list nor is a terminator
  // added.
  EXPECT_EQ(U16ListData({0x0001, 0x0000, 0x1234}), (Bytes{0x01, 0, 0, 0, 0x34, 0x12}));
  EXPECT_EQ(LittleEndianData(0x0102030405060708ull, 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(LittleEndianData(0xabcd, 2), (Bytes{0xcd, 0xab}));
}

TEST(ScenarioData, LoadOptionLaysOutHeaderDescriptionPathAndOptionalData) {
  // End-of-entire-path node only: type 0x7F, subtype 0xFF, length 4.
  const Bytes Path = {0x7f, 0xff, 0x04, 0x00};
  // The two flags are 0x01 and 0x08, hence 0x09 in the expected bytes.
  Bytes Data = LoadOptionData(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, "OS", Path, {0xaa, 0xbb});
  // The path length counts the 4 path bytes alone. Optional data has no length of its own and is
  // whatever follows the path.
  const Bytes Expected = {
      0x09, 0x00, 0x00, 0x00,             // Attributes
      0x04, 0x00,                         // FilePathListLength
      'O',  0x00, 'S',  0x00, 0x00, 0x00, // Description
      0x7f, 0xff, 0x04, 0x00,             // FilePathList
      0xaa, 0xbb,                         // OptionalData
  };
  EXPECT_EQ(Data, Expected);
}

TEST(ScenarioData, GuidsParseInEitherCaseAndPrintUpperCase) {
  auto Global = ParseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  ASSERT_TRUE(Global.has_value());
  EXPECT_EQ(*Global, gEfiGlobalVariableGuid);
  EXPECT_EQ(GuidText(*Global), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  // Short names work as well as GUIDs, but unlike hex digits they are case-sensitive: "Global" is
  // refused below.
  EXPECT_EQ(ParseGuid("global"), gEfiGlobalVariableGuid);
  EXPECT_EQ(GuidText(*ParseGuid("qv")), "FB3B9ECE-4ABA-4933-B49D-B4D67D892351");
  // Besides the empty text and the wrong case, these are one digit short, a digit that is not hex,
  // a wrong separator, and braces.
  for (const char *Bad : {"", "Global", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF61-93CA-11D2-AA0D-00E098032B8G",
                          "8BE4DF61+93CA-11D2-AA0D-00E098032B8C", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"}) {
    EXPECT_FALSE(ParseGuid(Bad).has_value()) << Bad;
  }
}

TEST(ScenarioData, HexAttributesAndStatusText) {
  // Space, colon, dash and newline all separate bytes.
  EXPECT_EQ(ParseHex("00 01:ff-7F\n"), (Bytes{0x00, 0x01, 0xff, 0x7f}));
  EXPECT_EQ(ParseHex(""), Bytes{});
  EXPECT_FALSE(ParseHex("0 01").has_value()) << "a byte is two digits";
  EXPECT_FALSE(ParseHex("zz").has_value());
  EXPECT_EQ(HexCompact({0xde, 0xad, 0x0f}), "dead0f");
  EXPECT_EQ(HexSpaced({0xde, 0xad, 0x0f}), "de ad 0f");

  EXPECT_EQ(ParseAttributes("NV|BS|RT"), 7u);
  EXPECT_EQ(ParseAttributes(" NV | BS "), 3u);
  EXPECT_EQ(ParseAttributes("0x27"), 0x27u);
  EXPECT_FALSE(ParseAttributes("NV|").has_value());
  EXPECT_EQ(AttributesText(7, '+'), "NV+BS+RT");
  // 0x103 is NV (1), BS (2) and a bit without a name here, which is kept as hex so nothing is
  // lost.
  EXPECT_EQ(AttributesText(0x103), "NV|BS|0x100");

  EXPECT_EQ(StatusHex(EFI_NOT_FOUND), "0x800000000000000e");
  EXPECT_EQ(StatusName(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  EXPECT_EQ(StatusName(EFI_WARN_STALE_DATA), "EFI_WARN_STALE_DATA");
  // A status without a known name falls back to its hex form.
  EXPECT_EQ(StatusName(0x8000000000000063ull), "0x8000000000000063");
  EXPECT_EQ(ParseStatus("EFI_SECURITY_VIOLATION"), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(ParseStatus("0x8000000000000003"), EFI_UNSUPPORTED);
  EXPECT_FALSE(ParseNumber("0x1ffffffffffffffff").has_value()) << "overflow";
}

} // namespace
} // namespace qv::host::qvsim
