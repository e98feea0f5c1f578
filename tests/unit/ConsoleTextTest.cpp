// Simple Text Output on the 100x31 grid: cursor rules, attributes, modes, and the drawing into the
// frame buffer.
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "console/Console.h"
#include "console/ConsoleView.h"

namespace qv::host::test {
namespace {

// Drives Simple Text Output through ConOut and checks three views of the result: the cursor and
// attribute in Mode, the cells of the console's grid, and the pixels in its frame buffer. Most
// tests write a string and then compare cells, because the grid holds the characters themselves
// even where the font has no glyph. The last test checks that the drawing follows the grid, also
// when it scrolls. Cursor and attribute carry over from one call to the next, so tests set them
// before they matter.
class ConsoleTextTest : public CoreFixture {
protected:
  const ConsoleGrid &Grid() { return FindConsole(*C)->Out.Grid(); }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return St->ConOut; }
};

struct CellAt {
  INT32 Column, Row;
  CHAR16 Char;
};

// One string written from a given start, with the cursor position expected afterwards and only
// those cells worth checking.
struct GridCase {
  const char *Name;
  INT32 StartColumn, StartRow;
  std::u16string Text;
  INT32 EndColumn, EndRow;
  std::vector<CellAt> Cells;
};

TEST_F(ConsoleTextTest, OutputMovesTheCursorAndFillsCellsByTheGridRules) {
  const std::u16string Row100(100, u'x');
  // Two traces: 100 x's fill row 0 and wrap the cursor to (0, 1), so the y ends at (1, 1). From
  // (0, 30), Z moves to column 1, LF scrolls and keeps that column, and W lands at (1, 30) while Z
  // is now on row 29. Filling cell (99, 30) wraps at once, so the screen scrolls without waiting
  // for another character.
  const GridCase Cases[] = {
      {"CR LF starts the next line", 0, 0, u"AB\r\nC", 1, 1, {{0, 1, u'C'}}},
      {"LF alone keeps the column", 0, 0, u"AB\nC", 3, 1, {{2, 1, u'C'}}},
      {"backspace moves back without erasing", 0, 0, u"AB\b", 1, 0, {{1, 0, u'B'}}},
      {"backspace then a character overwrites", 0, 0, u"AB\bC", 2, 0, {{1, 0, u'C'}}},
      {"backspace stops at column 0", 0, 3, u"\b\bX", 1, 3, {{0, 3, u'X'}}},
      {"the last column wraps", 0, 0, Row100 + u"y", 1, 1, {{99, 0, u'x'}, {0, 1, u'y'}}},
      {"LF on the last row scrolls", 0, 30, u"Z\nW", 2, 30, {{0, 29, u'Z'}, {1, 30, u'W'}, {0, 30, u' '}}},
      {"writing the bottom-right cell scrolls", 99, 30, u"Q", 0, 30, {{99, 29, u'Q'}, {99, 30, u' '}}},
      {"drawing characters are stored as UTF-16",
       5,
       5,
       u"\u2554\u2550\u2557",
       8,
       5,
       {{5, 5, u'\u2554'}, {6, 5, u'\u2550'}, {7, 5, u'\u2557'}}},
      {"a character outside the BMP takes one cell", 0, 0, u"\U0001F600!", 2, 0, {{0, 0, 0xFFFD}, {1, 0, u'!'}}},
      {"other control characters are dropped", 0, 0, u"a\tb", 2, 0, {{1, 0, u'b'}}},
  };
  for (const GridCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The cases share one screen; without this, cells left by the case before could satisfy or
    // spoil the checks.
    ASSERT_EQ(Out()->ClearScreen(Out()), EFI_SUCCESS);
    ASSERT_EQ(Out()->SetCursorPosition(Out(), Case.StartColumn, Case.StartRow), EFI_SUCCESS);
    (void)Out()->OutputString(Out(), Case.Text.c_str());
    EXPECT_EQ(Out()->Mode->CursorColumn, Case.EndColumn);
    EXPECT_EQ(Out()->Mode->CursorRow, Case.EndRow);
    for (const CellAt &Cell : Case.Cells)
      EXPECT_EQ(Grid().At(Cell.Column, Cell.Row).Char, Cell.Char) << Cell.Column << "," << Cell.Row;
  }
}

TEST_F(ConsoleTextTest, ScrollingMovesEveryRowUpAndDropsTheTop) {
  (void)Out()->OutputString(Out(), u"top");
  ASSERT_EQ(Out()->SetCursorPosition(Out(), 0, 1), EFI_SUCCESS);
  (void)Out()->OutputString(Out(), u"second");
  // A line feed on row 30 has no row to move to, so the whole grid shifts by exactly one: "top" is
  // lost, "second" goes from row 1 to row 0, and row 1 receives the blank row 2.
  ASSERT_EQ(Out()->SetCursorPosition(Out(), 0, 30), EFI_SUCCESS);
  (void)Out()->OutputString(Out(), u"\r\n");
  EXPECT_EQ(Grid().At(0, 0).Char, u's');
  EXPECT_EQ(Grid().At(0, 1).Char, u' ');
  EXPECT_EQ(Grid().Text().substr(0, 6), "second");
}

TEST_F(ConsoleTextTest, EachCellKeepsTheAttributeItWasWrittenWith) {
  // The foreground is in the low four bits and the background above it: yellow 0x0E on blue 0x01
  // gives 0x1E.
  const UINTN Highlight = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
  ASSERT_EQ(Out()->SetAttribute(Out(), Highlight), EFI_SUCCESS);
  EXPECT_EQ(Out()->Mode->Attribute, static_cast<INT32>(Highlight));
  (void)Out()->OutputString(Out(), u"A");
  ASSERT_EQ(Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)), EFI_SUCCESS);
  (void)Out()->OutputString(Out(), u"B");
  // Setting a new attribute does not repaint: A keeps 0x1E although light gray on black was
  // current when B was written.
  EXPECT_EQ(Grid().At(0, 0), (ConsoleCell{u'A', static_cast<UINT8>(Highlight)}));
  EXPECT_EQ(Grid().At(1, 0).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(Out()->SetAttribute(Out(), 0x80), EFI_UNSUPPORTED) << "bit 7 is reserved";

  // ClearScreen fills with the current background; Reset goes back to the default attribute.
  ASSERT_EQ(Out()->SetAttribute(Out(), Highlight), EFI_SUCCESS);
  ASSERT_EQ(Out()->ClearScreen(Out()), EFI_SUCCESS);
  EXPECT_EQ(Grid().At(99, 30), (ConsoleCell{u' ', static_cast<UINT8>(Highlight)}));
  // Unlike ClearScreen, which kept the highlight in the blank cells, Reset restores the default
  // first and so blanks the grid with it.
  ASSERT_EQ(Out()->Reset(Out(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out()->Mode->Attribute, static_cast<INT32>(ConsoleGrid::kDefaultAttribute));
  EXPECT_EQ(Grid().At(0, 0), (ConsoleCell{u' ', ConsoleGrid::kDefaultAttribute}));
}

TEST_F(ConsoleTextTest, ModesCursorBoundsAndGlyphTests) {
  UINTN Columns = 0, Rows = 0;
  ASSERT_EQ(Out()->QueryMode(Out(), 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(Out()->Mode->MaxMode, 1);
  EXPECT_EQ(Out()->QueryMode(Out(), 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->SetMode(Out(), 1), EFI_UNSUPPORTED);

  struct CursorCase {
    UINTN Column, Row;
    EFI_STATUS Status;
  };
  // The order matters: only the first position is accepted, and the check after the loop expects
  // the three refusals to have left its column 99 in place. The last case must be compared at full
  // width, because ~0 cut down to 32 signed bits would be -1 and pass a test against the upper
  // limit alone.
  const CursorCase Cursors[] = {
      {99, 30, EFI_SUCCESS}, {100, 0, EFI_UNSUPPORTED}, {0, 31, EFI_UNSUPPORTED}, {~UINTN{0}, 0, EFI_UNSUPPORTED}};
  for (const CursorCase &Case : Cursors)
    EXPECT_EQ(Out()->SetCursorPosition(Out(), Case.Column, Case.Row), Case.Status) << Case.Column << "," << Case.Row;
  EXPECT_EQ(Out()->Mode->CursorColumn, 99) << "a refused position leaves the cursor";
  // Setting the current mode again is allowed and sends the cursor home from column 99.
  ASSERT_EQ(Out()->SetMode(Out(), 0), EFI_SUCCESS);
  EXPECT_EQ(Out()->Mode->CursorColumn, 0);
  ASSERT_EQ(Out()->EnableCursor(Out(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out()->Mode->CursorVisible, FALSE);

  struct GlyphCase {
    const char16_t *Text;
    EFI_STATUS Test, Output;
  };
  // The same missing glyph is an error from TestString but only a warning from OutputString, which
  // writes the text anyway, so EFI_ERROR is false for it.
  const GlyphCase Glyphs[] = {
      {u"Save & Exit [F10]\r\n", EFI_SUCCESS, EFI_SUCCESS},
      {u"\u250C\u2500\u2510\u2502\u2514\u2518\u256C\u2588\u2591\u25B2\u25BC\u2190\u2193", EFI_SUCCESS, EFI_SUCCESS},
      {u"caf\u00e9", EFI_UNSUPPORTED, EFI_WARN_UNKNOWN_GLYPH},
      {u"\u4E2D", EFI_UNSUPPORTED, EFI_WARN_UNKNOWN_GLYPH},
  };
  for (const GlyphCase &Case : Glyphs) {
    EXPECT_EQ(Out()->TestString(Out(), Case.Text), Case.Test);
    EXPECT_EQ(Out()->OutputString(Out(), Case.Text), Case.Output);
  }
}

TEST_F(ConsoleTextTest, TextIsDrawnIntoTheFrameBufferAndScrollsWithTheGrid) {
  const FrameBuffer &Screen = FindConsole(*C)->Screen;
  ASSERT_EQ(Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out()->SetCursorPosition(Out(), 2, 30), EFI_SUCCESS);
  (void)Out()->OutputString(Out(), u"\u2588 ");
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = AttributeColor(EFI_WHITE), Blue = AttributeColor(EFI_BLUE);
  auto Pixel = [&](INT32 Column, INT32 Row, UINT32 X, UINT32 Y) {
    // Pixel (X, Y) within a cell: the text area has its own offset on the screen, and each cell is
    // kGlyphWidth by kGlyphHeight.
    const auto &P = Screen.At(kTextLeft + Column * kGlyphWidth + X, kTextTop + Row * kGlyphHeight + Y);
    return std::vector<UINT8>{P.Blue, P.Green, P.Red};
  };
  auto Rgb = [](const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P) { return std::vector<UINT8>{P.Blue, P.Green, P.Red}; };
  EXPECT_EQ(Pixel(2, 30, 4, 9), Rgb(White));
  EXPECT_EQ(Pixel(3, 30, 4, 9), Rgb(Blue));
  (void)Out()->OutputString(Out(), u"\r\n");
  // The line feed on row 30 scrolled the pixels along with the cells, so the block is looked up
  // one row higher.
  EXPECT_EQ(Pixel(2, 29, 4, 9), Rgb(White)) << "the block moved up with its row";
  EXPECT_EQ(Pixel(2, 30, 4, 9), Rgb(Blue)) << "the new bottom row is blank in the current background";
}

} // namespace
} // namespace qv::host::test
