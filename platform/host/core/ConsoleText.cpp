// Simple Text Output on the grid: the EFIAPI shims, the output rules, and the text's way into the
// boot record (ConOut) or the log (StdErr).
#include "console/ConsoleText.h"

#include "console/ConsoleFont.h"
#include "console/ConsoleView.h"
#include "core/Core.h"

namespace qv::host {

namespace {

constexpr CHAR16 kReplacement = 0xFFFD;

// Each shim answers EFI_INVALID_PARAMETER when this lookup yields null, so the methods below can
// rely on having their object.
ConsoleText *TextOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return BoundProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ConsoleText>::From(This);
}

EFI_STATUS EFIAPI ResetShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->Reset();
}

EFI_STATUS EFIAPI OutputStringShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  ConsoleText *T = TextOf(This);
  Core *C = CurrentCore();
  // Output also needs the running core, because the text ends up in its Console or its log; with
  // no boot running the call is refused.
  if (T == nullptr || String == nullptr || C == nullptr) return EFI_INVALID_PARAMETER;
  return T->OutputString(*C, String);
}

EFI_STATUS EFIAPI TestStringShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  ConsoleText *T = TextOf(This);
  if (T == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  return T->TestString(String);
}

EFI_STATUS EFIAPI QueryModeShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  ConsoleText *T = TextOf(This);
  if (T == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  return T->QueryMode(ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI SetModeShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->SetMode(ModeNumber);
}

EFI_STATUS EFIAPI SetAttributeShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->SetAttribute(Attribute);
}

EFI_STATUS EFIAPI ClearScreenShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->ClearScreen();
}

EFI_STATUS EFIAPI SetCursorPositionShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->SetCursorPosition(Column, Row);
}

EFI_STATUS EFIAPI EnableCursorShim(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ConsoleText *T = TextOf(This);
  return T == nullptr ? EFI_INVALID_PARAMETER : T->EnableCursor(Visible);
}

bool IsHighSurrogate(CHAR16 C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsSurrogate(CHAR16 C) { return C >= 0xD800 && C <= 0xDFFF; }

// Carriage return, line feed and backspace pass without a glyph lookup, so they never cause the
// unknown-glyph warning.
bool Renderable(CHAR16 C) {
  return C == CHAR_CARRIAGE_RETURN || C == CHAR_LINEFEED || C == CHAR_BACKSPACE || FindGlyph(C).has_value();
}

} // namespace

// The protocol table points at mMode and back at this object, and the grid hooks capture this, so
// the object must stay at one address while they are in use. Without a Screen the hooks are left
// unset and nothing is drawn.
ConsoleText::ConsoleText(FrameBuffer *Screen, ScreenCapture *Capture) : mScreen(Screen), mCapture(Capture) {
  mProtocol.Interface = {ResetShim,        OutputStringShim, TestStringShim,        QueryModeShim,    SetModeShim,
                         SetAttributeShim, ClearScreenShim,  SetCursorPositionShim, EnableCursorShim, &mMode};
  mProtocol.Self = this;
  mMode.MaxMode = 1;
  if (mScreen != nullptr) {
    mGrid.OnCell = [this](INT32 Column, INT32 Row) { DrawCell(*mScreen, mGrid, Column, Row); };
    mGrid.OnScroll = [this] { ScrollTextArea(*mScreen); };
    mGrid.OnClear = [this] { ClearToBackground(*mScreen, mGrid.Attribute); };
  }
  PublishMode();
}

// Copies the grid's state into the mode structure that callers read through the protocol. A method
// that changes the grid has to call this afterwards, or callers see an old cursor or attribute.
void ConsoleText::PublishMode() {
  mMode.Mode = 0;
  mMode.Attribute = mGrid.Attribute;
  mMode.CursorColumn = mGrid.Column();
  mMode.CursorRow = mGrid.Row();
  mMode.CursorVisible = mGrid.CursorVisible;
}

EFI_STATUS ConsoleText::Reset() {
  // Set before the clear, because the clear hook paints with the grid's current attribute.
  mGrid.Attribute = ConsoleGrid::kDefaultAttribute;
  return ClearScreen();
}

EFI_STATUS ConsoleText::OutputString(Core &C, const CHAR16 *String) {
  bool Unknown = false;
  for (const CHAR16 *P = String; *P != 0; ++P) {
    CHAR16 Char = *P;
    // A character outside the BMP takes one cell, and the font has none of them.
    if (IsSurrogate(Char)) {
      // P[1] is readable because P[0] is not the terminator. The pair 0xD83D 0xDE00 is consumed
      // together and puts one replacement cell; a lone surrogate also puts one, and the unit after
      // it is handled on its own.
      if (IsHighSurrogate(Char) && P[1] >= 0xDC00 && P[1] <= 0xDFFF) ++P;
      Char = kReplacement;
    }
    // An unknown character does not stop the output: it still goes to the grid, and only the final
    // status becomes a warning.
    Unknown |= !Renderable(Char);
    mGrid.Put(Char);
  }
  PublishMode();
  std::string Text = Utf8FromUtf16(String);
  // The text is converted from the caller's string, not from the replaced characters in the grid.
  // Changed() comes last, when grid, mode and Console all hold the new text.
  if (mCapture != nullptr) {
    C.Console += Text;
    mCapture->Changed();
  } else {
    LogErrorLines(C, Text);
  }
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// Splits the output into log lines across calls. "ab\r\ncd" logs "stderr: ab" and keeps "cd" in
// mPending until a later call brings its line feed.
void ConsoleText::LogErrorLines(Core &C, const std::string &Text) {
  mPending += Text;
  for (size_t Break; (Break = mPending.find('\n')) != std::string::npos;) {
    std::string Line = mPending.substr(0, Break);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    C.Log("stderr: " + Line);
    mPending.erase(0, Break + 1);
  }
}

EFI_STATUS ConsoleText::TestString(const CHAR16 *String) const {
  for (const CHAR16 *P = String; *P != 0; ++P) {
    if (!Renderable(*P)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleText::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = ConsoleGrid::kColumns;
  *Rows = ConsoleGrid::kRows;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleText::SetMode(UINTN ModeNumber) {
  // Mode 0 is the only mode, and selecting it again still clears the screen.
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  return ClearScreen();
}

EFI_STATUS ConsoleText::SetAttribute(UINTN Attribute) {
  // Bits 0 to 3 hold the foreground and bits 4 to 6 the background, so 0x7F is the highest value.
  // It applies to later output; nothing is redrawn here.
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  mGrid.Attribute = static_cast<UINT8>(Attribute);
  PublishMode();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleText::ClearScreen() {
  // The capture is told before the old contents go and again once the grid and the mode are up to
  // date.
  if (mCapture != nullptr) mCapture->Replacing();
  mGrid.Clear();
  PublishMode();
  if (mCapture != nullptr) mCapture->Changed();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleText::SetCursorPosition(UINTN Column, UINTN Row) {
  // Compared at full UINTN width before the narrowing casts; otherwise a column of 0x100000000
  // would turn into 0 and be accepted.
  if (Column >= ConsoleGrid::kColumns || Row >= ConsoleGrid::kRows) return EFI_UNSUPPORTED;
  (void)mGrid.SetCursor(static_cast<INT32>(Column), static_cast<INT32>(Row));
  PublishMode();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleText::EnableCursor(BOOLEAN Visible) {
  mGrid.CursorVisible = Visible != FALSE;
  PublishMode();
  return EFI_SUCCESS;
}

} // namespace qv::host
