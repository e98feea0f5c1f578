// DIALOG_SERVICE_PROTOCOL: the status screen, the text and password entries, the message box and the
// list of choices. Slots the drivers never call return EFI_UNSUPPORTED. Every call is reported.
#include "DialogStandIn.h"
#include "StandIns.h"
#include "kit/Memory.h"

namespace {

// The caller's lists, counted once: a list without its NULL in bounds fails the call.
struct DIALOG_CALL {
  const CHAR16 *Title;
  DIALOG_TEXT_LINE *const *Lines;
  UINTN LineCount;
};

// Counts the lines and reports them in one step. On a list without its NULL the count becomes 0,
// so the report gets an empty array and the list is not walked again.
[[nodiscard]] EFI_STATUS CountLines(DIALOG_TEXT_LINE **Lines, DIALOG_CALL *Call, DIALOG_REPORT &Report) {
  Call->Lines = Lines;
  EFI_STATUS Status = DialogListCount(reinterpret_cast<const VOID *const *>(Lines), &Call->LineCount);
  if (EFI_ERROR(Status)) Call->LineCount = 0;
  Report.Lines(Lines, Call->LineCount);
  return Status;
}

VOID ReportImage(DIALOG_REPORT &Report, const DIALOG_IMAGE_DESCRIPTOR *Image) {
  DIALOG_BMP_INFO Info;
  // A size of 0 covers both no image and one that fails the check, the same cases in which
  // DialogDrawImage draws nothing.
  Report.Number("image_size", DialogCheckImage(Image, &Info) ? Image->ImageSize : 0);
}

// Up and Left move to the previous entry, Down and Right to the next, Enter takes the one shown.
//   EFI_SUCCESS with *Chosen; EFI_ABORTED on Escape; EFI_TIMEOUT; EFI_NOT_READY without ConIn.
[[nodiscard]] EFI_STATUS Choose(DIALOG_CHOICE *const *Choices, UINTN Count, UINTN Start, BOOLEAN TimerOn, UINT8 Seconds,
                                UINTN *Chosen) {
  // A start index past the end falls back to the first entry. Count must be at least 1, as
  // Choices[At] is read at once; Pick refuses an empty list.
  UINTN At = Start < Count ? Start : 0;
  UINTN Limit = TimerOn ? Seconds : 0;
  // DialogReadKey takes 0 seconds as waiting without limit, so a running timer of 0 has to end
  // here instead of being passed on.
  if (TimerOn && Seconds == 0) return EFI_TIMEOUT;
  for (;;) {
    // Drawn anew on each pass, so every key that does not end the dialog adds a line with the
    // current entry.
    DialogDrawLine(u"> ", Choices[At]->Text);
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = DialogReadKey(&Key, Limit);
    if (EFI_ERROR(Status)) return Status;
    // Any key stops the countdown, as a user at the screen expects.
    Limit = 0;
    if (IsEscape(Key)) return EFI_ABORTED;
    // Hands back the entry's Value, not its index.
    if (IsEnter(Key)) {
      *Chosen = Choices[At]->Value;
      return EFI_SUCCESS;
    }
    // The selection stops at both ends and does not wrap: Up on entry 0 and Down on the last one
    // leave At unchanged.
    if ((Key.ScanCode == SCAN_UP || Key.ScanCode == SCAN_LEFT) && At > 0) --At;
    if ((Key.ScanCode == SCAN_DOWN || Key.ScanCode == SCAN_RIGHT) && At + 1 < Count) ++At;
  }
}

// Draws and returns without waiting for a key. The report is sent on failure too, but the screen
// is touched only when both lists are well formed.
EFI_STATUS EFIAPI ShowStatus(const CHAR16 *Title, const DIALOG_IMAGE_DESCRIPTOR *Image, DIALOG_TEXT_LINE **Lines,
                             DIALOG_PROGRESS_ITEM **Progress) {
  DIALOG_REPORT Report(DIALOG_SERVICE_NAME, 0);
  Report.Text("title", Title);
  DIALOG_CALL Call = {Title, nullptr, 0};
  EFI_STATUS Status = CountLines(Lines, &Call, Report);
  UINTN ProgressCount = 0;
  // Skipped after a bad line list, so Status keeps the first failure.
  if (!EFI_ERROR(Status)) Status = DialogListCount(reinterpret_cast<const VOID *const *>(Progress), &ProgressCount);
  ReportImage(Report, Image);
  // Only the first item's percentage goes into the report; progress is not drawn.
  if (!EFI_ERROR(Status) && ProgressCount > 0) Report.Number("progress", Progress[0]->Percentage);
  if (!EFI_ERROR(Status)) {
    DialogDrawFrame(Title, Call.Lines, Call.LineCount);
    DialogDrawImage(Image);
  }
  Report.Send(Status);
  return Status;
}

// Slots 4, 8, 11 and 12 differ only in what they are handed; this is their common body.
[[nodiscard]] EFI_STATUS Entry(UINTN Slot, const CHAR16 *Title, DIALOG_TEXT_LINE **Lines,
                               const DIALOG_HOT_KEY_LINK *HotKeys, EFI_INPUT_KEY *Key, UINTN MaximumLength,
                               UINT16 *Length, CHAR16 **Text) {
  // The order is fixed: report the input, refuse bad arguments, draw, announce, wait, report the
  // outcome. Each return sends the report exactly once.
  DIALOG_REPORT Report(DIALOG_SERVICE_NAME, Slot);
  Report.Text("title", Title);
  DIALOG_CALL Call = {Title, nullptr, 0};
  EFI_STATUS Status = CountLines(Lines, &Call, Report);
  UINT32 Keys[DIALOG_MAX_HOT_KEYS];
  // ReadText and ReadTextWithLayout pass a null ring, which gives a KeyCount of 0, so no key can
  // match as a hot key.
  UINTN KeyCount = DialogHotKeys(HotKeys, Keys);
  // Only slots 11 and 12 take hot keys, so the other two leave the field out.
  if (Slot >= 11) Report.Keys("hot_keys", Keys, KeyCount);
  Report.Number("max_length", MaximumLength);
  // Checked only after the list, so a bad list's status is kept. Length and Text are written
  // without a further check on success.
  if (!EFI_ERROR(Status) && (Length == nullptr || Text == nullptr || MaximumLength == 0)) {
    Status = EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    Report.Send(Status);
    return Status;
  }
  DialogDrawFrame(Title, Call.Lines, Call.LineCount);
  // Sent before the wait below, which has no time limit, so the trace shows the open dialog while
  // it waits.
  DialogOpened(DIALOG_SERVICE_NAME, Slot);
  EFI_INPUT_KEY EndKey = {0, 0};
  // Results are gathered in locals, so the caller's outputs stay untouched when the entry fails or
  // is escaped.
  CHAR16 *Typed = nullptr;
  UINT16 Chars = 0;
  // Hidden is TRUE for all four slots, so the screen shows stars for the text entries as well.
  Status = DialogReadEntry(MaximumLength, TRUE, Keys, KeyCount, &EndKey, &Typed, &Chars);
  if (!EFI_ERROR(Status)) {
    *Text = Typed;
    *Length = Chars;
    if (Key != nullptr) *Key = EndKey;
    // Only the length is reported, not the typed characters.
    Report.Number("length", Chars);
    // Typed is null only after a hot key; an empty entry confirmed with Enter still counts as
    // "entry".
    Report.Text("answer", Typed != nullptr ? u"entry" : u"hot_key");
    UINT32 Ended = DialogKeyImage(EndKey);
    if (Slot >= 11) Report.Keys("key", &Ended, 1);
  } else {
    // An error other than Escape leaves the answer null, and the status tells what happened.
    Report.Text("answer", Status == EFI_ABORTED ? u"escape" : nullptr);
  }
  Report.Send(Status);
  return Status;
}

EFI_STATUS EFIAPI ReadText(const CHAR16 *Title, VOID *, DIALOG_TEXT_LINE **Lines, UINTN, UINTN MaximumLength,
                           UINT16 *Length, CHAR16 **Text) {
  return Entry(4, Title, Lines, nullptr, nullptr, MaximumLength, Length, Text);
}

EFI_STATUS EFIAPI ReadTextWithLayout(const CHAR16 *Title, VOID *, DIALOG_TEXT_LINE **Lines, UINTN, UINTN MaximumLength,
                                     DIALOG_KEYBOARD_LAYOUT_CHOICE *, UINT16 *Length, CHAR16 **Text) {
  return Entry(8, Title, Lines, nullptr, nullptr, MaximumLength, Length, Text);
}

EFI_STATUS EFIAPI ReadPassword(const CHAR16 *Title, VOID *, DIALOG_TEXT_LINE **Lines, DIALOG_HOT_KEY_LINK *HotKeys,
                               EFI_INPUT_KEY *Key, UINTN, UINTN MaximumLength, UINT16 *Length, CHAR16 **Text) {
  return Entry(11, Title, Lines, HotKeys, Key, MaximumLength, Length, Text);
}

EFI_STATUS EFIAPI ReadPasswordWithLayout(const CHAR16 *Title, VOID *, DIALOG_TEXT_LINE **Lines,
                                         DIALOG_HOT_KEY_LINK *HotKeys, EFI_INPUT_KEY *Key, UINTN, UINTN MaximumLength,
                                         DIALOG_KEYBOARD_LAYOUT_CHOICE *, UINT16 *Length, CHAR16 **Text) {
  return Entry(12, Title, Lines, HotKeys, Key, MaximumLength, Length, Text);
}

// Slots 9 and 10: a list of buttons or choices, picked with the arrows and Enter.
[[nodiscard]] EFI_STATUS Pick(UINTN Slot, const CHAR16 *Title, const DIALOG_IMAGE_DESCRIPTOR *Image,
                              DIALOG_TEXT_LINE **Lines, DIALOG_CHOICE **Choices, UINTN Start, UINTN *Chosen,
                              BOOLEAN TimerOn, UINT8 Seconds) {
  // Follows the same order as Entry: report, refuse, draw, announce, wait, report the outcome.
  DIALOG_REPORT Report(DIALOG_SERVICE_NAME, Slot);
  Report.Text("title", Title);
  DIALOG_CALL Call = {Title, nullptr, 0};
  EFI_STATUS Status = CountLines(Lines, &Call, Report);
  UINTN Count = 0;
  if (!EFI_ERROR(Status)) Status = DialogListCount(reinterpret_cast<const VOID *const *>(Choices), &Count);
  // After any failure so far the count passed is 0, so the Choices array is not read.
  Report.Choices(Slot == 9 ? "buttons" : "choices", Choices, EFI_ERROR(Status) ? 0 : Count);
  ReportImage(Report, Image);
  if (TimerOn) Report.Number("seconds", Seconds);
  // An empty list is refused because Choose shows an entry before it reads a key.
  if (!EFI_ERROR(Status) && (Count == 0 || Chosen == nullptr)) Status = EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Status)) {
    Report.Send(Status);
    return Status;
  }
  DialogDrawFrame(Title, Call.Lines, Call.LineCount);
  DialogDrawImage(Image);
  DialogOpened(DIALOG_SERVICE_NAME, Slot);
  UINTN Value = 0;
  // Value keeps *Chosen unchanged on Escape, timeout or a missing keyboard.
  Status = Choose(Choices, Count, Start, TimerOn, Seconds, &Value);
  if (!EFI_ERROR(Status)) {
    *Chosen = Value;
    Report.Number("answer", Value);
  } else {
    Report.Text("answer", Status == EFI_ABORTED ? u"escape" : Status == EFI_TIMEOUT ? u"timeout" : nullptr);
  }
  Report.Send(Status);
  return Status;
}

// DefaultButton is an index into Buttons, not a button's Value; one out of range selects the first
// button.
EFI_STATUS EFIAPI MessageBox(const CHAR16 *Title, VOID *, DIALOG_TEXT_LINE **Lines, DIALOG_CHOICE **Buttons, UINTN,
                             BOOLEAN, BOOLEAN, UINT16 DefaultButton, UINTN *Chosen, BOOLEAN TimerOn, UINT8 Seconds) {
  return Pick(9, Title, nullptr, Lines, Buttons, DefaultButton, Chosen, TimerOn, Seconds);
}

// The selection starts at the first entry; the unnamed arguments have no effect.
EFI_STATUS EFIAPI ChooseFromList(const CHAR16 *Title, const DIALOG_IMAGE_DESCRIPTOR *Image, DIALOG_TEXT_LINE **Lines,
                                 DIALOG_CHOICE **Choices, UINTN, BOOLEAN, BOOLEAN, UINT16, UINTN *Chosen,
                                 BOOLEAN TimerOn, UINT8 Seconds, BOOLEAN) {
  return Pick(10, Title, Image, Lines, Choices, 0, Chosen, TimerOn, Seconds);
}

// One instance per slot number, so the report can name the slot that was called.
template <UINTN Slot> EFI_STATUS EFIAPI Unsupported(DIALOG_SERVICE_PROTOCOL *) {
  DIALOG_REPORT Report(DIALOG_SERVICE_NAME, Slot);
  Report.Bool("unused_slot", TRUE);
  Report.Send(EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

// The position is the slot number, so the order must agree with the numbers given to Entry and
// Pick: ReadText stands at 4, ReadTextWithLayout at 8, MessageBox at 9, ChooseFromList at 10 and
// the password entries at 11 and 12.
DIALOG_SERVICE_PROTOCOL mDialogService = {
    ShowStatus,     Unsupported<1>, Unsupported<2>,         Unsupported<3>,     ReadText,
    Unsupported<5>, Unsupported<6>, Unsupported<7>,         ReadTextWithLayout, MessageBox,
    ChooseFromList, ReadPassword,   ReadPasswordWithLayout,
};

} // namespace

VOID *DialogServiceInterface() { return &mDialogService; }
