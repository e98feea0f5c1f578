// The pieces the four dialog stand-ins share: the report of each call, the keyboard polled at the
// caller's TPL, the console drawing, and the text entry that owns the typed secret.
#pragma once

#include "DialogRecords.h"
#include "DialogServices.h"
#include "uefi/SimpleText.h"
#include "uefi/Uefi.h"

// The services' names in the reports.
extern const CHAR8 DIALOG_SERVICE_NAME[];
extern const CHAR8 UI_SCREEN_NAME[];
extern const CHAR8 CONFIRM_CODE_NAME[];
extern const CHAR8 MODE_QUERY_NAME[];

// One call's record, sent through the trace protocol as "Dialog" with a JSON object for a detail:
// service, slot, then the fields the call adds. Typed text never goes in; an entry adds its length.
// When the pool runs out the record shrinks to service, slot and "truncated".
class DIALOG_REPORT {
public:
  DIALOG_REPORT(const CHAR8 *Service, UINTN Slot);
  ~DIALOG_REPORT();
  DIALOG_REPORT(const DIALOG_REPORT &) = delete;
  DIALOG_REPORT &operator=(const DIALOG_REPORT &) = delete;

  VOID Text(const CHAR8 *Key, const CHAR16 *Text); // null: JSON null; cut at DIALOG_MAX_TEXT_CHARS
  VOID Number(const CHAR8 *Key, UINT64 Value);
  VOID Bool(const CHAR8 *Key, BOOLEAN Value);
  VOID Lines(DIALOG_TEXT_LINE *const *Lines, UINTN Count); // "lines": [{"text", "hint"}]
  VOID Texts(const CHAR8 *Key, const CHAR16 *const *Texts, UINTN Count);
  VOID Choices(const CHAR8 *Key, DIALOG_CHOICE *const *Choices, UINTN Count); // [{"text", "value"}]
  VOID Keys(const CHAR8 *Key, const UINT32 *Keys, UINTN Count);               // ["0x0000000B", ...]
  VOID Guid(const CHAR8 *Key, const EFI_GUID *Guid);
  // The last fields: the answer (a text, or null) and the status; then the record goes out.
  VOID Send(EFI_STATUS Status);

private:
  VOID Append(const CHAR16 *Text, UINTN Chars);
  VOID AppendAscii(const CHAR8 *Text);
  VOID Quoted(const CHAR16 *Text, UINTN Chars);
  VOID Field(const CHAR8 *Key);
  CHAR16 *mText = nullptr;
  UINTN mChars = 0;
  UINTN mRoom = 0;
  BOOLEAN mFailed = FALSE;
  const CHAR8 *mService;
  UINTN mSlot;
};

// "DialogOpen" with service and slot (and the confirm code shown, which is on the screen anyway):
// the platform types its scripted answer when it sees this.
VOID DialogOpened(const CHAR8 *Service, UINTN Slot, const CHAR16 *Code = nullptr);

// Polls ConIn with Stall at the caller's TPL: never WaitForEvent, never a raise, so it works from
// event handlers.
//   EFI_SUCCESS    *Key is the key read.
//   EFI_TIMEOUT    Seconds (0: no limit) passed without a key.
//   EFI_NOT_READY  there is no ConIn.
[[nodiscard]] EFI_STATUS DialogReadKey(EFI_INPUT_KEY *Key, UINTN Seconds);

// A key as the confirm dialog and the reports carry it: ScanCode low, UnicodeChar high.
inline UINT32 DialogKeyImage(const EFI_INPUT_KEY &Key) {
  return static_cast<UINT32>(Key.ScanCode) | static_cast<UINT32>(Key.UnicodeChar) << 16;
}
inline BOOLEAN IsEnter(const EFI_INPUT_KEY &Key) { return Key.ScanCode == 0 && Key.UnicodeChar == u'\r'; }
inline BOOLEAN IsEscape(const EFI_INPUT_KEY &Key) { return Key.ScanCode == SCAN_ESC; }

// ConOut: the screen cleared, the title, each line (a hint line indented), and the picture through
// GOP where the image allows.
VOID DialogDrawFrame(const CHAR16 *Title, DIALOG_TEXT_LINE *const *Lines, UINTN LineCount);
VOID DialogDrawTexts(const CHAR16 *const *Texts, UINTN Count);
VOID DialogDrawLine(const CHAR16 *Prefix, const CHAR16 *Text);
VOID DialogDrawImage(const DIALOG_IMAGE_DESCRIPTOR *Image);

// A text entry of at most MaximumLength characters (cut to DIALOG_MAX_TEXT_CHARS), echoed as '*'
// when Hidden. The buffer is marked with the pool audit and zero-filled on every path that does not
// hand it out.
//   EFI_SUCCESS        ended by Enter: *Text (pool, NUL-terminated, the caller's) and *Length; *EndKey
//                      the Enter key.
//   EFI_SUCCESS        ended by a listed hot key: *Text null, *Length 0, *EndKey the key with
//                      UnicodeChar 0.
//   EFI_ABORTED        Escape: nothing handed out.
//   EFI_OUT_OF_RESOURCES, EFI_NOT_READY (no ConIn): nothing handed out.
[[nodiscard]] EFI_STATUS DialogReadEntry(UINTN MaximumLength, BOOLEAN Hidden, const UINT32 *HotKeys, UINTN HotKeyCount,
                                         EFI_INPUT_KEY *EndKey, CHAR16 **Text, UINT16 *Length);
