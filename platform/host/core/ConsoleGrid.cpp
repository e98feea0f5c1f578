// The text grid's cursor rules: CR, LF, backspace, wrap and scroll.
#include "console/ConsoleGrid.h"

#include <algorithm>

#include "runtime/HostText.h"

namespace qv::host {

// Keeps the cursor inside the grid between calls, which is what makes the cell index valid. A
// character in the last column wraps at once to column 0 of the next row, scrolling if there is
// none. Control characters other than the three handled here are dropped.
void ConsoleGrid::Put(CHAR16 Char) {
  if (Char == CHAR_CARRIAGE_RETURN) {
    mColumn = 0;
    return;
  }
  if (Char == CHAR_LINEFEED) {
    NewLine();
    return;
  }
  if (Char == CHAR_BACKSPACE) {
    // Moves only: software that erases writes "\b \b".
    mColumn = std::max(mColumn - 1, 0);
    return;
  }
  if (Char < u' ') return;
  mCells[mRow * kColumns + mColumn] = {Char, Attribute};
  if (OnCell) OnCell(mColumn, mRow);
  if (++mColumn < kColumns) return;
  mColumn = 0;
  NewLine();
}

void ConsoleGrid::NewLine() {
  if (mRow + 1 < kRows) {
    ++mRow;
    return;
  }
  Scroll();
}

// OnScroll stands for all the rows that moved up; OnCell then reports just the new bottom row,
// whose blanks take the current Attribute.
void ConsoleGrid::Scroll() {
  std::copy(mCells.begin() + kColumns, mCells.end(), mCells.begin());
  std::fill(mCells.end() - kColumns, mCells.end(), ConsoleCell{u' ', Attribute});
  if (OnScroll) OnScroll();
  for (INT32 Column = 0; OnCell && Column < kColumns; ++Column)
    OnCell(Column, kRows - 1);
}

void ConsoleGrid::Clear() {
  mCells.fill({u' ', Attribute});
  mColumn = mRow = 0;
  if (OnClear) OnClear();
}

// A position outside the grid is refused and the cursor stays where it was.
bool ConsoleGrid::SetCursor(INT32 Column, INT32 Row) {
  if (Column < 0 || Column >= kColumns || Row < 0 || Row >= kRows) return false;
  mColumn = Column;
  mRow = Row;
  return true;
}

// Each row becomes one line at full width, trailing spaces included; attributes are not part of
// the text.
std::string ConsoleGrid::Text() const {
  std::string Text;
  std::u16string Line(kColumns, u' ');
  for (INT32 Row = 0; Row < kRows; ++Row) {
    for (INT32 Column = 0; Column < kColumns; ++Column)
      Line[Column] = At(Column, Row).Char;
    Text += Utf8FromUtf16(Line);
    Text += '\n';
  }
  return Text;
}

} // namespace qv::host
