// The console's built-in font: 8x19 cells, the size OVMF's console uses, so 100x31 cells fill
// 800x589 of a 1280x800 screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "uefi/Base.h"

namespace qv::host {

constexpr INT32 kGlyphWidth = 8;
constexpr INT32 kGlyphHeight = 19;

// One row per pixel row, top first; bit 7 is the leftmost pixel.
using Glyph = std::array<uint8_t, kGlyphHeight>;

// Printable ASCII, the box-drawing, block, triangle and arrow characters UEFI requires of a console.
// Nullopt for any other character.
std::optional<Glyph> FindGlyph(CHAR16 Char);

// What the console draws for a character the font lacks: a hollow box.
Glyph MissingGlyph();

} // namespace qv::host
