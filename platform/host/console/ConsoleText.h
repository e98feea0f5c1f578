// Simple Text Output over a ConsoleGrid. ConOut draws every change into the frame buffer and tells
// the screen capture; StdErr keeps a grid of its own for its cursor and sends its lines to the log.
#pragma once

#include <string>

#include "console/ConsoleGrid.h"
#include "console/FrameBuffer.h"
#include "console/ProtocolBinding.h"
#include "console/ScreenCapture.h"

namespace qv::host {

class Core;

class ConsoleText {
public:
  // Screen and Capture are null for StdErr.
  ConsoleText(FrameBuffer *Screen, ScreenCapture *Capture);
  ConsoleText(const ConsoleText &) = delete;
  ConsoleText &operator=(const ConsoleText &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &mProtocol.Interface; }
  const ConsoleGrid &Grid() const { return mGrid; }

  // Default attribute, cleared screen, cursor home.
  EFI_STATUS Reset();
  // EFI_WARN_UNKNOWN_GLYPH when the font lacks a character: the cell keeps it (the text capture shows
  // it) and the screen shows a hollow box.
  EFI_STATUS OutputString(Core &C, const CHAR16 *String);
  // EFI_UNSUPPORTED when the font lacks a character of String.
  EFI_STATUS TestString(const CHAR16 *String) const;
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  // EFI_UNSUPPORTED above 0x7F: bit 7 is reserved.
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  // EFI_UNSUPPORTED off the grid.
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);

private:
  void PublishMode();
  void LogErrorLines(Core &C, const std::string &Text);

  BoundProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ConsoleText> mProtocol;
  SIMPLE_TEXT_OUTPUT_MODE mMode{};
  ConsoleGrid mGrid;
  FrameBuffer *mScreen;
  ScreenCapture *mCapture;
  std::string mPending; // StdErr text up to the next line break
};

} // namespace qv::host
