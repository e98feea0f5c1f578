// The one font of the emulated platform: narrow 8x19 cells. Printable ASCII draws a 5x7 bitmap in
// the middle of the cell; every other character is a hollow box, and reports itself as unknown.
#pragma once

#include <array>
#include <cstdint>

namespace qv::host::hii {

constexpr unsigned kGlyphWidth = 8;
constexpr unsigned kGlyphHeight = 19;
constexpr unsigned kGlyphBaseline = 13; // rows above the baseline: the 5x7 bitmaps sit in rows 6..12

struct Glyph {
  std::array<uint8_t, kGlyphHeight> Rows{}; // bit 7 is the leftmost pixel, as in EFI_NARROW_GLYPH
  bool Known = false;
};

Glyph GlyphFor(char16_t Char);

} // namespace qv::host::hii
