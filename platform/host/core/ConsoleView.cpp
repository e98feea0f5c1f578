// Drawing the text grid into the frame buffer with the built-in font.
#include "console/ConsoleView.h"

#include "console/ConsoleFont.h"

namespace qv::host {

namespace {

// The dark colours at two thirds, the bright ones at full strength; dark grey stands apart from black.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kPalette[16] = {
    {0x00, 0x00, 0x00, 0}, {0x98, 0x00, 0x00, 0}, {0x00, 0x98, 0x00, 0}, {0x98, 0x98, 0x00, 0},
    {0x00, 0x00, 0x98, 0}, {0x98, 0x00, 0x98, 0}, {0x00, 0x98, 0x98, 0}, {0x98, 0x98, 0x98, 0},
    {0x30, 0x30, 0x30, 0}, {0xFF, 0x00, 0x00, 0}, {0x00, 0xFF, 0x00, 0}, {0xFF, 0xFF, 0x00, 0},
    {0x00, 0x00, 0xFF, 0}, {0xFF, 0x00, 0xFF, 0}, {0x00, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

} // namespace

// The mask keeps the index inside the 16 entries, whatever the caller passes.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL AttributeColor(UINT8 ColorIndex) { return kPalette[ColorIndex & 0x0F]; }

// Redraws one cell completely, background included, so whatever was there before needs no erasing.
// A character without a glyph is drawn as the missing-glyph shape.
void DrawCell(FrameBuffer &Screen, const ConsoleGrid &Grid, INT32 Column, INT32 Row) {
  const ConsoleCell &Cell = Grid.At(Column, Row);
  const Glyph G = FindGlyph(Cell.Char).value_or(MissingGlyph());
  // Index 0 is the background and index 1 the foreground, matching the glyph bits. Attribute 0x1E
  // gives palette entry 1 behind entry 14.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Ink[2] = {AttributeColor((Cell.Attribute >> 4) & 0x07),
                                                AttributeColor(Cell.Attribute & 0x0F)};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[kGlyphHeight][kGlyphWidth];
  for (INT32 Y = 0; Y < kGlyphHeight; ++Y) {
    // Bit 7 is the leftmost pixel: a row byte of 0x80 inks only X = 0.
    for (INT32 X = 0; X < kGlyphWidth; ++X)
      Pixels[Y][X] = Ink[(G[Y] >> (7 - X)) & 1];
  }
  (void)Screen.Blt(&Pixels[0][0], EfiBltBufferToVideo, 0, 0, kTextLeft + Column * kGlyphWidth,
                   kTextTop + Row * kGlyphHeight, kGlyphWidth, kGlyphHeight, 0);
}

// Moves rows 1 to kRows - 1 up by one glyph height. The bottom row keeps its old pixels until its
// cells are drawn again.
void ScrollTextArea(FrameBuffer &Screen) {
  (void)Screen.Blt(nullptr, EfiBltVideoToVideo, kTextLeft, kTextTop + kGlyphHeight, kTextLeft, kTextTop,
                   ConsoleGrid::kColumns * kGlyphWidth, (ConsoleGrid::kRows - 1) * kGlyphHeight, 0);
}

// Fills the whole frame buffer, not just the text area, so the margins take the background colour
// too.
void ClearToBackground(FrameBuffer &Screen, UINT8 Attribute) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = AttributeColor((Attribute >> 4) & 0x07);
  (void)Screen.Blt(&Background, EfiBltVideoFill, 0, 0, 0, 0, FrameBuffer::kWidth, FrameBuffer::kHeight, 0);
}

} // namespace qv::host
