// Simple text input, input-ex and output protocols (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// ---- Keys
struct EFI_INPUT_KEY {
  // A key arrives either as a scan code or as a character. Test for SCAN_NULL first, then look at
  // UnicodeChar.
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

constexpr UINT16 SCAN_NULL = 0x0000;
constexpr UINT16 SCAN_UP = 0x0001;
constexpr UINT16 SCAN_DOWN = 0x0002;
constexpr UINT16 SCAN_RIGHT = 0x0003;
constexpr UINT16 SCAN_LEFT = 0x0004;
constexpr UINT16 SCAN_HOME = 0x0005;
constexpr UINT16 SCAN_END = 0x0006;
constexpr UINT16 SCAN_INSERT = 0x0007;
constexpr UINT16 SCAN_DELETE = 0x0008;
constexpr UINT16 SCAN_PAGE_UP = 0x0009;
constexpr UINT16 SCAN_PAGE_DOWN = 0x000A;
// F1 to F12 are consecutive, so key n is SCAN_F1 + n - 1: F5 is 0x0B + 4 = 0x0F.
constexpr UINT16 SCAN_F1 = 0x000B;
constexpr UINT16 SCAN_F2 = 0x000C;
constexpr UINT16 SCAN_F3 = 0x000D;
constexpr UINT16 SCAN_F4 = 0x000E;
constexpr UINT16 SCAN_F5 = 0x000F;
constexpr UINT16 SCAN_F6 = 0x0010;
constexpr UINT16 SCAN_F7 = 0x0011;
constexpr UINT16 SCAN_F8 = 0x0012;
constexpr UINT16 SCAN_F9 = 0x0013;
constexpr UINT16 SCAN_F10 = 0x0014;
constexpr UINT16 SCAN_F11 = 0x0015;
constexpr UINT16 SCAN_F12 = 0x0016;
constexpr UINT16 SCAN_ESC = 0x0017;
// Lies well away from the run that ends with SCAN_ESC at 0x17, so a range check up to SCAN_ESC
// misses it.
constexpr UINT16 SCAN_PAUSE = 0x0048;

constexpr CHAR16 CHAR_NULL = 0x0000;
constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
constexpr CHAR16 CHAR_TAB = 0x0009;
// On output this moves the cursor down a row and keeps the column, while the carriage return below
// moves it to column 0. A new line therefore needs both. On input, Enter arrives as the carriage
// return.
constexpr CHAR16 CHAR_LINEFEED = 0x000A;
constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;

// ---- Simple text input
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // EFI_NOT_READY when no key is pending; never blocks.
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  // Meant for WaitForEvent, followed by ReadKeyStroke. The read can still report EFI_NOT_READY
  // after a wake-up, so callers loop.
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16);

// ---- Simple text input ex
typedef UINT8 EFI_KEY_TOGGLE_STATE;

// The remaining bits of each field are meaningful only when its *_VALID bit is set.
constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
// Left and right keys have separate bits, so test for either with a combined mask: 0x01 | 0x02 =
// 0x03 for Shift, 0x04 | 0x08 = 0x0C for Control. A left Control press with valid state reads
// 0x80000008.
constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
// Set by a caller of SetState to ask for partial keystrokes (modifier-only presses).
constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
// Lock states share the byte with the two flags above. Num Lock on with valid state is 0x80 | 0x02
// = 0x82, so compare single bits, not the whole byte.
constexpr EFI_KEY_TOGGLE_STATE EFI_SCROLL_LOCK_ACTIVE = 0x01;
constexpr EFI_KEY_TOGGLE_STATE EFI_NUM_LOCK_ACTIVE = 0x02;
constexpr EFI_KEY_TOGGLE_STATE EFI_CAPS_LOCK_ACTIVE = 0x04;

// Holds 5 bytes of data; the 4-byte alignment of KeyShiftState pads it to 8.
struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};
static_assert(sizeof(EFI_KEY_STATE) == 8);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(sizeof(EFI_KEY_DATA) == 12);
static_assert(offsetof(EFI_KEY_DATA, KeyState) == 4);

// There is no context argument, so a handler has to reach its own data in some other way, such as
// a global.
typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(const EFI_KEY_DATA *KeyData);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xdd9e7534, 0x7762, 0x4698, {0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa}};
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // With partial keystrokes exposed, a result can have both ScanCode and UnicodeChar zero and
  // carry just the modifier state, so a zero key is not an error.
  EFI_STATUS(EFIAPI *ReadKeyStrokeEx)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
  EFI_EVENT WaitForKeyEx;
  // Sets the lock states and the partial keystroke option in one byte: 0x80 | 0x40 | 0x02 = 0xC2
  // turns Num Lock on and asks for modifier-only presses.
  EFI_STATUS(EFIAPI *SetState)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, const EFI_KEY_TOGGLE_STATE *KeyToggleState);
  // KeyData fields whose state is not *_VALID match any state.
  EFI_STATUS(EFIAPI *RegisterKeyNotify)
  (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, const EFI_KEY_DATA *KeyData,
   EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle);
  // Takes the handle that RegisterKeyNotify returned. Unregister before the code holding the
  // callback is unloaded, or the next matching key calls into freed memory.
  EFI_STATUS(EFIAPI *UnregisterKeyNotify)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == 16);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 40);

// ---- Simple text output
constexpr UINTN EFI_BLACK = 0x00;
// Colours are built from bits: blue 1, green 2, red 4, bright 8. Cyan is 1 | 2 = 3, and light red
// is 4 | 8 = 0x0C.
constexpr UINTN EFI_BLUE = 0x01;
constexpr UINTN EFI_GREEN = 0x02;
constexpr UINTN EFI_CYAN = 0x03;
constexpr UINTN EFI_RED = 0x04;
constexpr UINTN EFI_MAGENTA = 0x05;
constexpr UINTN EFI_BROWN = 0x06;
constexpr UINTN EFI_LIGHTGRAY = 0x07;
// Equals EFI_DARKGRAY because bright added to black is dark gray. OR it with one of the eight dark
// colours to get its light form.
constexpr UINTN EFI_BRIGHT = 0x08;
constexpr UINTN EFI_DARKGRAY = 0x08;
constexpr UINTN EFI_LIGHTBLUE = 0x09;
constexpr UINTN EFI_LIGHTGREEN = 0x0A;
constexpr UINTN EFI_LIGHTCYAN = 0x0B;
constexpr UINTN EFI_LIGHTRED = 0x0C;
constexpr UINTN EFI_LIGHTMAGENTA = 0x0D;
constexpr UINTN EFI_YELLOW = 0x0E;
constexpr UINTN EFI_WHITE = 0x0F;

// Only the eight dark colours exist as backgrounds; attribute bit 7 is reserved, not "bright background".
constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
// Each background value is the foreground index shifted left by 4, ready to OR with a foreground:
// EFI_WHITE | EFI_BACKGROUND_BLUE is 0x1F, the same as EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE).
constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
constexpr UINTN EFI_BACKGROUND_GREEN = 0x20;
constexpr UINTN EFI_BACKGROUND_CYAN = 0x30;
constexpr UINTN EFI_BACKGROUND_RED = 0x40;
constexpr UINTN EFI_BACKGROUND_MAGENTA = 0x50;
constexpr UINTN EFI_BACKGROUND_BROWN = 0x60;
constexpr UINTN EFI_BACKGROUND_LIGHTGRAY = 0x70;

// Takes a foreground colour and a background colour index (EFI_BLACK..EFI_LIGHTGRAY), not an EFI_BACKGROUND_* value.
constexpr UINTN EFI_TEXT_ATTR(UINTN Foreground, UINTN Background) { return Foreground | (Background << 4); }

struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, not the highest number: valid mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  // Column and row count from 0 and follow the output, so they can be saved here and restored with
  // SetCursorPosition.
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // Writes at the cursor in the current attribute and advances it, wrapping at the right edge and
  // scrolling at the bottom. A character that cannot be drawn gives a warning status, which is not
  // an error code.
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  // Checks whether the device can render the string without printing it, which allows a plain
  // ASCII fallback to be chosen beforehand.
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  // Mode 0 is 80 by 25. A number below MaxMode may still be unsupported, as mode 1 often is, so a
  // loop over modes must skip failures instead of stopping.
  EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  // Success also clears the screen and puts the cursor at 0,0, so anything on display has to be
  // redrawn.
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  // Affects later output only. ClearScreen fills with the current background, so set the attribute
  // first when painting a whole screen.
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  // Owned by the protocol and kept current by its methods; callers only read it.
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute) == 40);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);

// ---- Drawing characters every conforming console must render (UEFI 2.10)
constexpr CHAR16 BOXDRAW_HORIZONTAL = 0x2500;
constexpr CHAR16 BOXDRAW_VERTICAL = 0x2502;
// Names tell which way the arms point from the centre, not where the corner sits: down and right
// is the top left corner of a box.
constexpr CHAR16 BOXDRAW_DOWN_RIGHT = 0x250C;
constexpr CHAR16 BOXDRAW_DOWN_LEFT = 0x2510;
constexpr CHAR16 BOXDRAW_UP_RIGHT = 0x2514;
constexpr CHAR16 BOXDRAW_UP_LEFT = 0x2518;
constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT = 0x251C;
constexpr CHAR16 BOXDRAW_VERTICAL_LEFT = 0x2524;
constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL = 0x252C;
constexpr CHAR16 BOXDRAW_UP_HORIZONTAL = 0x2534;
constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL = 0x253C;
// The double set here has lines and corners but no tee or cross pieces, so joints need the single
// set.
constexpr CHAR16 BOXDRAW_DOUBLE_HORIZONTAL = 0x2550;
constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL = 0x2551;
constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_RIGHT = 0x2554;
constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_LEFT = 0x2557;
constexpr CHAR16 BOXDRAW_DOUBLE_UP_RIGHT = 0x255A;
constexpr CHAR16 BOXDRAW_DOUBLE_UP_LEFT = 0x255D;
constexpr CHAR16 BLOCKELEMENT_FULL_BLOCK = 0x2588;
constexpr CHAR16 BLOCKELEMENT_LIGHT_SHADE = 0x2591;
constexpr CHAR16 GEOMETRICSHAPE_UP_TRIANGLE = 0x25B2;
constexpr CHAR16 GEOMETRICSHAPE_RIGHT_TRIANGLE = 0x25BA;
constexpr CHAR16 GEOMETRICSHAPE_DOWN_TRIANGLE = 0x25BC;
constexpr CHAR16 GEOMETRICSHAPE_LEFT_TRIANGLE = 0x25C4;
constexpr CHAR16 ARROW_LEFT = 0x2190;
constexpr CHAR16 ARROW_UP = 0x2191;
constexpr CHAR16 ARROW_RIGHT = 0x2192;
constexpr CHAR16 ARROW_DOWN = 0x2193;
