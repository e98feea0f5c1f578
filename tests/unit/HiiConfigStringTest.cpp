// Configuration strings: the parser's errors, the OVMF formats (memory-order GUID, 4-digit NAME units,
// byte-reversed VALUE) and BlockToConfig/ConfigToBlock/GetAltConfig on their own.
#include <gtest/gtest.h>

#include <string>

#include "hii/BlockConfig.h"
#include "hii/ConfigString.h"
#include "runtime/HostText.h"

namespace qv::host::hii {
namespace {

constexpr EFI_GUID kStoreGuid = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// Vendor hardware node (01/04, length 20) with a GUID of 0x11 bytes, then the end node.
const std::u16string kPathHex = u"01041400" + std::u16string(32, u'1') + u"7fff0400";
// Offsets in the tests below are counted from the end of this header, so its length may change
// without touching them. The bytes it spells must still match kStoreGuid and the path built in the
// first test.
const std::u16string kHeader =
    u"GUID=78563412bc9af0de0123456789abcdef&NAME=00530065007400740069006e00670073&PATH=" + kPathHex;

std::u16string U(const char *Text) { return Utf16FromUtf8(Text); }

TEST(HiiConfigString, WritesTheHeaderAsOvmfsBrowser) {
  std::vector<uint8_t> Path = {0x01, 0x04, 0x14, 0x00};
  Path.insert(Path.end(), 16, 0x11);
  Path.insert(Path.end(), {0x7f, 0xff, 0x04, 0x00});
  EXPECT_EQ(ConfigHeaderText(kStoreGuid, u"Settings", Path), kHeader);
  // OFFSET is written without padding, while WIDTH is padded to at least four digits. The next
  // case shows that four is a minimum: 0x12345 keeps all five.
  EXPECT_EQ(BlockRequestText(0, 4), u"&OFFSET=0&WIDTH=0004");
  EXPECT_EQ(BlockRequestText(0x1a, 0x12345), u"&OFFSET=1a&WIDTH=12345");
  const uint8_t Value[] = {0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(BlockValueText(Value), u"&VALUE=00000001");
}

TEST(HiiConfigString, ParsesSectionsWithEitherHexCase) {
  std::u16string Upper = kHeader;
  // Only a to f are changed. The keywords are already upper case, so this alters nothing but hex
  // digits, and the result must still parse to the same GUID, name and path.
  for (char16_t &C : Upper)
    if (C >= u'a' && C <= u'f') C = char16_t(C - u'a' + u'A');
  const std::u16string Text =
      Upper + u"&OFFSET=2&WIDTH=0002&VALUE=BEEF&Mode=3&" + kHeader + u"&ALTCFG=0001&OFFSET=0&WIDTH=1";
  const ConfigParse P = ParseConfigString(Text);
  ASSERT_TRUE(P.Ok) << P.Error;
  ASSERT_EQ(P.Sections.size(), 2u);
  const ConfigSection &First = P.Sections[0];
  EXPECT_TRUE(First.Guid == kStoreGuid);
  EXPECT_EQ(First.Name, u"Settings");
  // 20 bytes of vendor node plus 4 of end node, decoded from 48 hex digits.
  EXPECT_EQ(First.Path.size(), 24u);
  ASSERT_EQ(First.Elements.size(), 2u);
  EXPECT_EQ(First.Elements[0].Offset, 2u);
  EXPECT_EQ(First.Elements[0].Width, 2u);
  EXPECT_EQ(*First.Elements[0].Value, (std::vector<uint8_t>{0xef, 0xbe})); // text is most significant first
  // A pair that is not part of an OFFSET block becomes an element with a label, and its value
  // stays text instead of being decoded as hex.
  EXPECT_EQ(First.Elements[1].Label, u"Mode");
  EXPECT_EQ(*First.Elements[1].Text, u"3");
  EXPECT_EQ(P.Sections[1].AltCfgId, 1);
  // Begin and End are positions in the parsed text. End stops before the & that joins two
  // sections, so the next one begins one character later.
  EXPECT_EQ(P.Sections[1].Begin, First.End + 1);
}

// ErrorAt is a character index into Text. For a pair after the first it is the index of the & in
// front of that pair.
struct BadString {
  const char *Why;
  std::u16string Text;
  size_t ErrorAt;
};

TEST(HiiConfigString, RejectsMalformedStringsAtThePairInError) {
  const size_t H = kHeader.size();
  // The fixed numbers come from the pair lengths. GUID= with 32 digits is 37 characters, and
  // &NAME=0041 adds 10 to make 47. After the header, &OFFSET=0 is 9 and &WIDTH=1 is 8, so a bad
  // third pair is at H + 17.
  const BadString Cases[] = {
      {"empty", u"", 0},
      {"no header", u"OFFSET=0&WIDTH=4", 0},
      {"odd GUID", u"GUID=78563412bc9af0de0123456789abcde&NAME=0041&PATH=7fff0400", 0},
      {"GUID not hex", u"GUID=x8563412bc9af0de0123456789abcdef&NAME=0041&PATH=7fff0400", 0},
      {"missing NAME", u"GUID=78563412bc9af0de0123456789abcdef&PATH=7fff0400", 37},
      {"NAME not whole units", u"GUID=78563412bc9af0de0123456789abcdef&NAME=004&PATH=7fff0400", 37},
      {"missing PATH", u"GUID=78563412bc9af0de0123456789abcdef&NAME=0041", 47},
      {"odd PATH", u"GUID=78563412bc9af0de0123456789abcdef&NAME=0041&PATH=7fff040", 47},
      {"PATH before NAME", u"GUID=78563412bc9af0de0123456789abcdef&PATH=7fff0400&NAME=0041", 37},
      {"WIDTH first", kHeader + u"&WIDTH=4&OFFSET=0", H},
      {"missing WIDTH", kHeader + u"&OFFSET=0&VALUE=00", H + 9},
      {"OFFSET not hex", kHeader + u"&OFFSET=g&WIDTH=4", H},
      {"zero WIDTH", kHeader + u"&OFFSET=0&WIDTH=0", H + 9},
      {"odd VALUE", kHeader + u"&OFFSET=0&WIDTH=2&VALUE=123", H + 17},
      {"VALUE past WIDTH", kHeader + u"&OFFSET=0&WIDTH=1&VALUE=0102", H + 17},
      {"NAME in the body", kHeader + u"&OFFSET=0&WIDTH=1&NAME=0041", H + 17},
      {"empty element", kHeader + u"&&OFFSET=0&WIDTH=1", H},
      {"trailing &", kHeader + u"&", H},
      {"ALTCFG of 3 digits", kHeader + u"&ALTCFG=001", H},
  };
  for (const BadString &Case : Cases) {
    const ConfigParse P = ParseConfigString(Case.Text);
    EXPECT_FALSE(P.Ok) << Case.Why;
    EXPECT_FALSE(P.Error.empty()) << Case.Why;
    EXPECT_EQ(P.ErrorAt, Case.ErrorAt) << Case.Why << ": " << P.Error;
    // A failed parse returns no sections, even where a complete header came before the error, as
    // in the trailing & case.
    EXPECT_TRUE(P.Sections.empty()) << Case.Why;
  }
}

TEST(HiiConfigString, BlockToConfigFillsByteReversedValuesInRequestOrder) {
  const uint8_t Block[] = {0x01, 0x00, 0x00, 0x00, 0xaa, 0xbb};
  const std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=0004&OFFSET=4&WIDTH=2";
  const BlockToConfigResult R = BlockToConfigText(Request, Block);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  // Bytes aa bb at offset 4 come out as bbaa. The offset and width digits are repeated as the
  // request wrote them, so 0004 keeps its zeros and 2 gains none.
  EXPECT_EQ(R.Config, kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=00000001&OFFSET=4&WIDTH=2&VALUE=bbaa");
  EXPECT_EQ(R.Progress, Request.size());

  // And back: the response writes the same bytes.
  uint8_t Back[6] = {};
  const ConfigToBlockResult Written = ConfigToBlockBytes(R.Config, Back);
  ASSERT_EQ(Written.Status, EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Back, Back + 6), std::vector<uint8_t>(Block, Block + 6));
  EXPECT_EQ(Written.Progress, R.Config.size());
}

TEST(HiiConfigString, BlockToConfigErrors) {
  const uint8_t Block[4] = {};
  // The second block would end at 3 + 2 = 5 in a block of 4 bytes. The first block is 9 + 8 = 17
  // characters, which puts the error at the & before OFFSET=3.
  const std::u16string PastBlock = kHeader + u"&OFFSET=0&WIDTH=1&OFFSET=3&WIDTH=2";
  BlockToConfigResult R = BlockToConfigText(PastBlock, Block);
  EXPECT_EQ(R.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(R.Progress, kHeader.size() + 17);

  // One block belongs to one header, so a second header is refused, with Progress at the & in
  // front of it.
  R = BlockToConfigText(kHeader + u"&OFFSET=0&WIDTH=1&" + kHeader, Block);
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.Progress, kHeader.size() + 17);

  // A request may not carry a VALUE already, and in the next case a label without an offset gives
  // no place in the block to read from.
  EXPECT_EQ(BlockToConfigText(kHeader + u"&OFFSET=0&WIDTH=1&VALUE=00", Block).Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockToConfigText(kHeader + u"&Mode", Block).Status, EFI_INVALID_PARAMETER);
  // A request without header is taken as the body alone.
  EXPECT_EQ(BlockToConfigText(u"OFFSET=1&WIDTH=1", Block).Config, u"OFFSET=1&WIDTH=1&VALUE=00");
}

TEST(HiiConfigString, ConfigToBlockReportsTheSizeNeededAndWritesNothingShort) {
  uint8_t Block[2] = {0x55, 0x55};
  // The size needed is the furthest end of any element: 0 + 1 = 1 and 2 + 2 = 4, so 4.
  const std::u16string Resp = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=2&WIDTH=2&VALUE=0302";
  const ConfigToBlockResult R = ConfigToBlockBytes(Resp, Block);
  EXPECT_EQ(R.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(R.Needed, 4u);
  // The first element alone would fit in two bytes. That its byte is still 0x55 shows the size is
  // checked for the whole response before anything is written.
  EXPECT_EQ(Block[0], 0x55);

  const ConfigToBlockResult NoValue = ConfigToBlockBytes(kHeader + u"&OFFSET=0&WIDTH=1", Block);
  EXPECT_EQ(NoValue.Status, EFI_INVALID_PARAMETER);
  // Progress is the & before OFFSET, the start of the whole element, although the part that is
  // absent is the VALUE at its end.
  EXPECT_EQ(NoValue.Progress, kHeader.size());

  // A short VALUE is a number: zero-extended towards the high bytes.
  uint8_t Wide[4] = {0xff, 0xff, 0xff, 0xff};
  // 0102 is the number 0x0102, stored as 02 01. The two remaining bytes of the width are set to
  // 00, which the 0xff filling makes visible.
  ASSERT_EQ(ConfigToBlockBytes(u"OFFSET=0&WIDTH=4&VALUE=0102", Wide).Status, EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Wide, Wide + 4), (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00}));
}

TEST(HiiConfigString, SelectsTheCurrentOrAnAlternativeConfiguration) {
  const std::u16string Other =
      U("GUID=00000000000000000000000000000000&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=09");
  // Other stands first so that the header has to be compared: taking the first section without
  // ALTCFG would return 09. The values 01, 00 and 02 tell the three matching sections apart.
  const std::u16string Resp = Other + u"&" + kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&" + kHeader +
                              u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00&" + kHeader +
                              u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02";
  AltConfigQuery Query;
  Query.Guid = kStoreGuid;
  Query.Name = u"Settings";
  // With no AltCfgId set, the query means the current configuration, the matching section that has
  // no ALTCFG.
  EXPECT_EQ(SelectAltConfig(Resp, Query), kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01");
  Query.AltCfgId = 1;
  EXPECT_EQ(SelectAltConfig(Resp, Query), kHeader + u"&OFFSET=0&WIDTH=1&VALUE=02");
  Query.AltCfgId = 2;
  EXPECT_FALSE(SelectAltConfig(Resp, Query).has_value());
  // Back to the current configuration, with the GUID still matching, so the name alone decides
  // that nothing is found.
  Query.AltCfgId.reset();
  Query.Name = u"Other";
  EXPECT_FALSE(SelectAltConfig(Resp, Query).has_value());
}

} // namespace
} // namespace qv::host::hii
