// Reading the records callers hand to the dialog services: bounded lists, cut texts, the BMP check
// over images built here field by field, and the hot-key ring walk on intact and broken rings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "services/DialogRecords.h"

namespace {

// These tests feed hand-built records to the dialog readers and compare the results with known
// values. For bitmaps, a BmpFields describes the image, Bmp lays it out as bytes through Put, and
// a test may then spoil those bytes before passing them on. The defaults give an accepted image of
// 78 bytes, so a case states just what differs from it. The hot-key test instead links real
// records into a ring and breaks single links.
struct BmpFields {
  int32_t Width = 3;
  int32_t Height = 2;
  uint16_t Planes = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t InfoSize = 40;
  uint32_t ColorsUsed = 0;
  uint32_t Palette = 0; // entries written between the headers and the pixels
};

// Writes the low Width bytes of Value, lowest byte first, so 40 in four bytes becomes 28 00 00 00
// in hex. There is no bounds check: Bytes must already reach At + Width.
void Put(std::vector<uint8_t> &Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t I = 0; I < Width; ++I)
    Bytes[At + I] = uint8_t(Value >> (8 * I));
}

std::vector<uint8_t> Bmp(const BmpFields &F) {
  // Rows are padded to whole four-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
  // gives 3 units, so 12 bytes. A width of zero or less yields empty rows.
  uint64_t Row = (uint64_t(F.Width > 0 ? F.Width : 0) * F.Bits + 31) / 32 * 4;
  // Widening before the negation keeps even INT32_MIN from overflowing.
  uint64_t Rows = F.Height < 0 ? -int64_t(F.Height) : F.Height;
  // The pixels follow the 14-byte file header, the info header and four bytes per palette entry:
  // 54 by default, 1078 with 256 entries.
  size_t Offset = 14 + F.InfoSize + F.Palette * 4;
  std::vector<uint8_t> Bytes(Offset + Row * Rows, 0);
  Bytes[0] = 'B';
  Bytes[1] = 'M';
  Put(Bytes, 2, Bytes.size(), 4);
  Put(Bytes, 10, Offset, 4);
  Put(Bytes, 14, F.InfoSize, 4);
  Put(Bytes, 18, uint32_t(F.Width), 4);
  Put(Bytes, 22, uint32_t(F.Height), 4);
  Put(Bytes, 26, F.Planes, 2);
  Put(Bytes, 28, F.Bits, 2);
  Put(Bytes, 30, F.Compression, 4);
  // The last header write ends at byte 50. The smallest buffer in use, from an InfoSize of 12, is
  // 26 + 24 = 50 bytes, so a case with less pixel data there would write past the end.
  Put(Bytes, 46, F.ColorsUsed, 4);
  return Bytes;
}

TEST(DialogRecords, ListsEndAtNullWithinSixtyFourEntries) {
  int Dummy = 0;
  std::vector<const void *> List(DIALOG_MAX_LIST_ENTRIES + 1, &Dummy);
  UINTN Count = 99;
  EXPECT_EQ(DialogListCount(List.data(), &Count), EFI_INVALID_PARAMETER) << "65 entries and no NULL";
  EXPECT_EQ(Count, 99u) << "written only on success";
  // The NULL now sits at index 64, behind 64 entries, so the limit does not count the terminator.
  List[DIALOG_MAX_LIST_ENTRIES] = nullptr;
  ASSERT_EQ(DialogListCount(List.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, DIALOG_MAX_LIST_ENTRIES);
  // A NULL in front hides the 63 entries still behind it.
  List[0] = nullptr;
  ASSERT_EQ(DialogListCount(List.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  ASSERT_EQ(DialogListCount(nullptr, &Count), EFI_SUCCESS) << "no list is an empty one";
  EXPECT_EQ(Count, 0u);
}

TEST(DialogRecords, TextsAreCutAtTheLimitWithoutReadingOn) {
  // No terminator at all: the count stops at the limit, inside the buffer.
  std::vector<char16_t> Long(DIALOG_MAX_TEXT_CHARS, u'x');
  EXPECT_EQ(DialogTextLength(Long.data()), DIALOG_MAX_TEXT_CHARS);
  EXPECT_EQ(DialogTextLength(u"abc"), 3u);
  EXPECT_EQ(DialogTextLength(nullptr), 0u);
}

TEST(DialogRecords, BmpCheck) {
  // Change edits the fields before the bytes are built, so sizes and offsets follow it; Damage
  // edits the finished bytes, so they contradict each other. Huge dimensions belong in Damage,
  // because Bmp would otherwise allocate every row.
  struct Case {
    const char *Name;
    std::function<void(BmpFields &)> Change;
    std::function<void(std::vector<uint8_t> &)> Damage;
    bool Accepted;
  };
  const Case Cases[] = {
      {"24 bits", nullptr, nullptr, true},
      {"32 bits top-down", [](BmpFields &F) { F.Bits = 32, F.Height = -4; }, nullptr, true},
      {"8 bits, full palette", [](BmpFields &F) { F.Bits = 8, F.Palette = 256; }, nullptr, true},
      {"1 bit, two colours used", [](BmpFields &F) { F.Bits = 1, F.Palette = 2, F.ColorsUsed = 2; }, nullptr, true},
      {"a larger info header", [](BmpFields &F) { F.InfoSize = 124; }, nullptr, true},
      {"palette missing", [](BmpFields &F) { F.Bits = 8; }, nullptr, false},
      {"more colours than bits allow", [](BmpFields &F) { F.Bits = 4, F.Palette = 17, F.ColorsUsed = 17; }, nullptr,
       false},
      {"16 bits", [](BmpFields &F) { F.Bits = 16; }, nullptr, false},
      {"compressed", [](BmpFields &F) { F.Compression = 1; }, nullptr, false},
      {"two planes", [](BmpFields &F) { F.Planes = 2; }, nullptr, false},
      {"zero width", [](BmpFields &F) { F.Width = 0; }, nullptr, false},
      {"zero height", [](BmpFields &F) { F.Height = 0; }, nullptr, false},
      {"core header", [](BmpFields &F) { F.InfoSize = 12; }, nullptr, false},
      {"height INT32_MIN", nullptr, [](std::vector<uint8_t> &B) { Put(B, 22, 0x80000000u, 4); }, false},
      {"too wide", nullptr, [](std::vector<uint8_t> &B) { Put(B, 18, DIALOG_MAX_BMP_SIDE + 1, 4); }, false},
      {"last row cut", nullptr, [](std::vector<uint8_t> &B) { B.pop_back(); }, false},
      {"pixels before the headers end", nullptr, [](std::vector<uint8_t> &B) { Put(B, 10, 40, 4); }, false},
      {"pixel offset past the end", nullptr, [](std::vector<uint8_t> &B) { Put(B, 10, B.size() + 1, 4); }, false},
      {"info size past the end", nullptr, [](std::vector<uint8_t> &B) { Put(B, 14, 0xFFFFFFF0u, 4); }, false},
      {"not BM", nullptr, [](std::vector<uint8_t> &B) { B[1] = 'A'; }, false},
  };
  for (const Case &C : Cases) {
    BmpFields Fields;
    if (C.Change) C.Change(Fields);
    std::vector<uint8_t> Bytes = Bmp(Fields);
    if (C.Damage) C.Damage(Bytes);
    DIALOG_BMP_INFO Info{};
    EXPECT_EQ(DialogCheckBmp(Bytes.data(), Bytes.size(), &Info) == TRUE, C.Accepted) << C.Name;
    if (!C.Accepted) continue;
    EXPECT_EQ(Info.Width, Fields.Width) << C.Name;
    // The height comes back positive and the direction separately: -4 is reported as 4 with
    // TopDown set.
    EXPECT_EQ(Info.Height, Fields.Height < 0 ? -Fields.Height : Fields.Height) << C.Name;
    EXPECT_EQ(Info.TopDown, Fields.Height < 0) << C.Name;
  }
  // Shorter than the two headers: refused before anything past the size is read.
  std::vector<uint8_t> Short = Bmp({});
  // One byte less than the 14 + 40 bytes of headers.
  Short.resize(53);
  EXPECT_FALSE(DialogCheckBmp(Short.data(), Short.size(), nullptr));
}

TEST(DialogRecords, ImageDescriptorsNeedTheirKindAndAGoodBmp) {
  std::vector<uint8_t> Image = Bmp({});
  DIALOG_IMAGE_DESCRIPTOR Good = {0, DIALOG_IMAGE_KIND_BMP, Image.data(), uint32_t(Image.size())};
  EXPECT_TRUE(DialogCheckImage(&Good, nullptr));
  // Each copy gets a single broken field, so a refusal points to that field. All of them share the
  // pixels in Image, which must outlive them.
  DIALOG_IMAGE_DESCRIPTOR Short = Good, OtherKind = Good, Reserved = Good, Null = Good;
  Short.ImageSize -= 1;
  OtherKind.Kind = 3;
  Reserved.Reserved = 1;
  Null.Image = nullptr;
  for (const DIALOG_IMAGE_DESCRIPTOR *Bad : {&Short, &OtherKind, &Reserved, &Null})
    EXPECT_FALSE(DialogCheckImage(Bad, nullptr));
  EXPECT_FALSE(DialogCheckImage(nullptr, nullptr));
}

TEST(DialogRecords, HotKeyRingsStopAtTheHeadANullOrThirtyTwoEntries) {
  DIALOG_HOT_KEY_LINK Head{};
  std::vector<DIALOG_HOT_KEY> Keys(40);
  // Relinks the head and the first Count keys from scratch, which also repairs links broken by an
  // earlier step. Keys must not be resized afterwards, since the links point into its elements.
  auto Ring = [&](size_t Count) {
    DIALOG_HOT_KEY_LINK *Previous = &Head;
    for (size_t I = 0; I < Count; ++I) {
      Keys[I].ScanCode = uint32_t(0x0B + I);
      Previous->Next = &Keys[I].Link;
      Keys[I].Link.Previous = Previous;
      Previous = &Keys[I].Link;
    }
    // With a Count of 0, Previous is still the head, which therefore links to itself.
    Previous->Next = &Head;
    Head.Previous = Previous;
  };
  UINT32 Codes[DIALOG_MAX_HOT_KEYS];
  Ring(2);
  ASSERT_EQ(DialogHotKeys(&Head, Codes), 2u);
  EXPECT_EQ(Codes[0], 0x0Bu);
  EXPECT_EQ(Codes[1], 0x0Cu);
  Ring(0);
  EXPECT_EQ(DialogHotKeys(&Head, Codes), 0u) << "an empty ring is its head alone";
  Ring(3);
  Keys[1].Link.Next = nullptr;
  EXPECT_EQ(DialogHotKeys(&Head, Codes), 2u) << "a NULL link ends the walk";
  // A ring that loops without coming back to its head, and one longer than the bound.
  Ring(3);
  // The walk goes 0, 1, 2, 1, 2 and so on without meeting the head, so just the bound can end it.
  Keys[2].Link.Next = &Keys[1].Link;
  EXPECT_EQ(DialogHotKeys(&Head, Codes), DIALOG_MAX_HOT_KEYS);
  Ring(40);
  EXPECT_EQ(DialogHotKeys(&Head, Codes), DIALOG_MAX_HOT_KEYS);
  EXPECT_EQ(DialogHotKeys(nullptr, Codes), 0u);
}

} // namespace
