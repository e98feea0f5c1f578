// The console's text screen: a fixed grid of UTF-16 characters, each with its attribute, and the
// cursor that output moves. Pure state; a view follows it through the change hooks.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "uefi/SimpleText.h"

namespace qv::host {

struct ConsoleCell {
  CHAR16 Char = u' ';
  UINT8 Attribute = 0;
  bool operator==(const ConsoleCell &) const = default;
};

class ConsoleGrid {
public:
  // Not 80x25: OVMF's text console on its 1280x800 GOP mode offers 100x31 (8x19 glyphs), and the
  // dialogs we test are laid out for the screen real machines of this class show.
  static constexpr INT32 kColumns = 100;
  static constexpr INT32 kRows = 31;
  static constexpr UINT8 kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

  ConsoleGrid() { Clear(); }

  // CR, LF and backspace move the cursor; other control characters are dropped; everything else is
  // stored at the cursor. Writing the last column wraps at once, and a wrap or LF on the last row
  // scrolls, as OVMF's console does.
  void Put(CHAR16 Char);
  // Every cell a space in the current attribute, cursor home.
  void Clear();
  // False, and nothing moves, when the position is off the grid.
  bool SetCursor(INT32 Column, INT32 Row);

  INT32 Column() const { return mColumn; }
  INT32 Row() const { return mRow; }
  const ConsoleCell &At(INT32 Column, INT32 Row) const { return mCells[Row * kColumns + Column]; }
  // kRows lines of kColumns characters, each ended by '\n', as UTF-8.
  std::string Text() const;

  UINT8 Attribute = kDefaultAttribute;
  bool CursorVisible = true;
  // A cell changed, or everything moved up one row (the new bottom row is reported cell by cell).
  std::function<void(INT32 Column, INT32 Row)> OnCell;
  std::function<void()> OnScroll;
  std::function<void()> OnClear;

private:
  void NewLine();
  void Scroll();

  std::array<ConsoleCell, kColumns * kRows> mCells{};
  INT32 mColumn = 0;
  INT32 mRow = 0;
};

} // namespace qv::host
