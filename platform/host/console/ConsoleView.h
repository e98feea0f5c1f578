// How the text grid looks on the frame buffer: the colours of the sixteen attributes and where the
// cells sit. The 100x31 cells of 8x19 pixels fill 800x589, centred on the 1280x800 screen.
#pragma once

#include "console/ConsoleFont.h"
#include "console/ConsoleGrid.h"
#include "console/FrameBuffer.h"

namespace qv::host {

constexpr UINT32 kTextLeft = (FrameBuffer::kWidth - ConsoleGrid::kColumns * kGlyphWidth) / 2; // 240
constexpr UINT32 kTextTop = (FrameBuffer::kHeight - ConsoleGrid::kRows * kGlyphHeight) / 2;   // 105

EFI_GRAPHICS_OUTPUT_BLT_PIXEL AttributeColor(UINT8 ColorIndex);

// Draws one cell as the grid holds it, in its foreground and background.
void DrawCell(FrameBuffer &Screen, const ConsoleGrid &Grid, INT32 Column, INT32 Row);
// Moves the text area up one row, as the grid just did; the new bottom row is drawn cell by cell.
void ScrollTextArea(FrameBuffer &Screen);
// The whole screen in the background colour of Attribute.
void ClearToBackground(FrameBuffer &Screen, UINT8 Attribute);

} // namespace qv::host
