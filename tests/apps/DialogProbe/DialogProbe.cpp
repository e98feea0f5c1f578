// A UEFI application that calls every dialog the drivers use from a TPL_CALLBACK event handler, as
// recovery does, so a scenario can check the dialog services' records, the scripted answers and the
// pool audit. It leaves "DialogProbe: N passed, M failed" in DialogProbeResult. One returned
// password buffer is freed without being zero-filled on purpose: the pool audit must report it.
// It also counts the WaitForEvent and RaiseTPL calls made while the dialogs run: there must be none.
#include "DialogServices.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"

namespace {

constexpr EFI_GUID gDialogProbeGuid = {0x3d0b5a2e, 0x9c41, 0x4f17, {0x8e, 0x6a, 0x52, 0xb9, 0x10, 0xc7, 0x4d, 0xe3}};
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A 2 x 2 picture, 24 bits a pixel, bottom-up: 14 + 40 header bytes and two rows of 8.
const UINT8 mPicture[70] = {
    'B',  'M',  70,   0,    0,    0,    0, 0, 0, 0, 54, 0, 0, 0,                                 // file header
    40,   0,    0,    0,    2,    0,    0, 0, 2, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, // info header
    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 0,  0,                          // info header (rest)
    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, // bottom row: red, white
    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0, 0, // top row: blue, green
};

struct PROBE {
  DIALOG_SERVICE_PROTOCOL *Dialogs;
  UI_SCREEN_PROTOCOL *Screen;
  CONFIRM_CODE_PROTOCOL *Confirm;
  PLATFORM_MODE_QUERY_PROTOCOL *Mode;
  UINTN Passed;
  UINTN Failed;
};

VOID Expect(PROBE &Probe, bool Condition) {
  if (Condition) {
    ++Probe.Passed;
  } else {
    ++Probe.Failed;
  }
}

// The handler runs at the TPL of its event; raising to high and back shows it.
EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

DIALOG_TEXT_LINE mLine = {DIALOG_LINE_TEXT, 0, const_cast<CHAR16 *>(u"Probe line")};
DIALOG_TEXT_LINE mHint = {DIALOG_LINE_HINT, 0, const_cast<CHAR16 *>(u"Press Enter")};
DIALOG_TEXT_LINE *mLines[] = {&mLine, &mHint, nullptr};

VOID StatusScreen(PROBE &Probe) {
  DIALOG_IMAGE_DESCRIPTOR Image = {0, DIALOG_IMAGE_KIND_BMP, const_cast<UINT8 *>(mPicture), sizeof(mPicture)};
  DIALOG_PROGRESS_ITEM Bar = {0, const_cast<CHAR16 *>(u""), 40};
  DIALOG_PROGRESS_ITEM *Progress[] = {&Bar, nullptr};
  Expect(Probe, Probe.Dialogs->ShowStatus(u"Probe status", &Image, mLines, Progress) == EFI_SUCCESS);
}

// The text comes back as typed; it is zero-filled before it is freed, as a password must be.
VOID TextEntry(PROBE &Probe) {
  UINT16 Length = 0;
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = Probe.Dialogs->ReadText(u"Probe entry", nullptr, mLines, 1, 16, &Length, &Text);
  Expect(Probe, Status == EFI_SUCCESS && Text != nullptr && Length == 7 && StrCmp(Text, u"hunter2") == 0);
  if (Text == nullptr) return;
  SecureZeroMem(Text, (static_cast<UINTN>(Length) + 1) * sizeof(CHAR16));
  FreePool(Text);
}

VOID MessageBoxTimeout(PROBE &Probe) {
  DIALOG_CHOICE Ok = {const_cast<CHAR16 *>(u"OK"), 7};
  DIALOG_CHOICE Cancel = {const_cast<CHAR16 *>(u"Cancel"), 8};
  DIALOG_CHOICE *Buttons[] = {&Ok, &Cancel, nullptr};
  UINTN Chosen = 99;
  EFI_STATUS Status =
      Probe.Dialogs->MessageBox(u"Probe box", nullptr, mLines, Buttons, 0, FALSE, TRUE, 1, &Chosen, TRUE, 30);
  Expect(Probe, Status == EFI_TIMEOUT && Chosen == 99);
}

VOID ChoiceEscape(PROBE &Probe) {
  DIALOG_CHOICE First = {const_cast<CHAR16 *>(u"First"), 0};
  DIALOG_CHOICE Second = {const_cast<CHAR16 *>(u"Second"), 1};
  DIALOG_CHOICE *Choices[] = {&First, &Second, nullptr};
  UINTN Chosen = 99;
  EFI_STATUS Status =
      Probe.Dialogs->Choose(u"Probe list", nullptr, mLines, Choices, 0, FALSE, FALSE, 0, &Chosen, FALSE, 0, FALSE);
  Expect(Probe, Status == EFI_ABORTED && Chosen == 99);
}

// The F1/F7 ring: the first entry ends with F7 and hands out nothing; the second ends with Enter,
// and its buffer is freed as typed, which the pool audit must report.
VOID HotKeyEntries(PROBE &Probe) {
  DIALOG_HOT_KEY_LINK Head;
  DIALOG_HOT_KEY F1 = {{nullptr, nullptr}, DIALOG_KEY_F1};
  DIALOG_HOT_KEY F7 = {{nullptr, nullptr}, DIALOG_KEY_F7};
  Head = {&F1.Link, &F7.Link};
  F1.Link = {&F7.Link, &Head};
  F7.Link = {&Head, &F1.Link};

  EFI_INPUT_KEY Key = {0, 0};
  UINT16 Length = 5;
  CHAR16 *Text = nullptr;
  EFI_STATUS Status =
      Probe.Dialogs->ReadPassword(u"Probe password", nullptr, mLines, &Head, &Key, 1, 16, &Length, &Text);
  Expect(Probe, Status == EFI_SUCCESS && Text == nullptr && Length == 0 && Key.ScanCode == DIALOG_KEY_F7 &&
                    Key.UnicodeChar == 0);

  Status = Probe.Dialogs->ReadPassword(u"Probe password", nullptr, mLines, &Head, &Key, 1, 16, &Length, &Text);
  Expect(Probe, Status == EFI_SUCCESS && Text != nullptr && Length == 6 && Key.UnicodeChar == u'\r');
  FreePool(Text);
}

VOID ConfirmKey(PROBE &Probe) {
  const CHAR16 *Lines[] = {u"Confirm with F1 or F2"};
  const UINT32 Keys[] = {DIALOG_KEY_F1, DIALOG_KEY_F2};
  UINT64 Index = 0;
  EFI_STATUS Status = Probe.Confirm->ShowConfirmDialog(u"Probe confirm", Lines, 1, Keys, 2, 0, 0, &Index, 1);
  Expect(Probe, Status == EFI_SUCCESS && Index == 1);
}

VOID ConfirmCodes(PROBE &Probe) {
  const CHAR16 *Lines[] = {u"Type the code shown"};
  Expect(Probe,
         Probe.Confirm->ConfirmWithCode(u"Probe code", Lines, 1, u"Code:", 4, TRUE, 0, 0, TRUE, TRUE) == EFI_SUCCESS);
  EFI_STATUS Wrong = Probe.Confirm->ConfirmWithCode(u"Probe code", Lines, 1, u"Code:", 4, TRUE, 0, 0, TRUE, TRUE);
  Expect(Probe, Wrong != EFI_SUCCESS);
  // Refused before anything is shown: no answer is used up.
  Expect(Probe, Probe.Confirm->ConfirmWithCode(u"Probe code", Lines, 1, u"Code:", 17, TRUE, 0, 0, TRUE, TRUE) ==
                    EFI_INVALID_PARAMETER);
}

// While the dialogs run, WaitForEvent and RaiseTPL go through these counters: the services must
// poll at the caller's TPL, so neither may be called at all.
decltype(EFI_BOOT_SERVICES::WaitForEvent) mWaitForEvent;
decltype(EFI_BOOT_SERVICES::RaiseTPL) mRaiseTpl;
UINTN mWaits;
UINTN mRaises;

EFI_STATUS EFIAPI CountedWaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  ++mWaits;
  return mWaitForEvent(Count, Events, Index);
}

EFI_TPL EFIAPI CountedRaiseTpl(EFI_TPL NewTpl) {
  ++mRaises;
  return mRaiseTpl(NewTpl);
}

VOID WatchWaitsAndRaises() {
  mWaitForEvent = gBS->WaitForEvent;
  mRaiseTpl = gBS->RaiseTPL;
  mWaits = mRaises = 0;
  gBS->WaitForEvent = CountedWaitForEvent;
  gBS->RaiseTPL = CountedRaiseTpl;
}

VOID StopWatching(PROBE &Probe) {
  gBS->WaitForEvent = mWaitForEvent;
  gBS->RaiseTPL = mRaiseTpl;
  Expect(Probe, mWaits == 0);
  Expect(Probe, mRaises == 0);
}

VOID EFIAPI RunProbe(EFI_EVENT Event, VOID *Context) {
  PROBE &Probe = *static_cast<PROBE *>(Context);
  Expect(Probe, CurrentTpl() == TPL_CALLBACK);
  WatchWaitsAndRaises();
  (void)Probe.Screen->EnterScreen(&gDialogProbeGuid);
  StatusScreen(Probe);
  TextEntry(Probe);
  MessageBoxTimeout(Probe);
  ChoiceEscape(Probe);
  HotKeyEntries(Probe);
  ConfirmKey(Probe);
  ConfirmCodes(Probe);
  Expect(Probe, Probe.Mode->PromptsSuppressed() == FALSE);
  Expect(Probe, Probe.Dialogs->Slot5(Probe.Dialogs) == EFI_UNSUPPORTED);
  (void)Probe.Screen->LeaveScreen(&gDialogProbeGuid);
  // One Leave too many: the service flags it.
  (void)Probe.Screen->LeaveScreen(&gDialogProbeGuid);
  StopWatching(Probe);
  (void)gBS->CloseEvent(Event);
}

VOID Report(const PROBE &Probe) {
  CHAR16 Line[64];
  UINTN Length = UnicodeSPrint(Line, sizeof(Line), u"DialogProbe: %lu passed, %lu failed", Probe.Passed, Probe.Failed);
  (void)gRT->SetVariable(u"DialogProbeResult", &gDialogProbeGuid, BS_RT, (Length + 1) * sizeof(CHAR16), Line);
  if (gST->ConOut != nullptr) {
    (void)gST->ConOut->OutputString(gST->ConOut, Line);
    (void)gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  PROBE Probe = {nullptr, nullptr, nullptr, nullptr, 0, 0};
  if (EFI_ERROR(LocateProtocol(&Probe.Dialogs)) || EFI_ERROR(LocateProtocol(&Probe.Screen)) ||
      EFI_ERROR(LocateProtocol(&Probe.Confirm)) || EFI_ERROR(LocateProtocol(&Probe.Mode))) {
    Expect(Probe, false);
    Report(Probe);
    return EFI_NOT_FOUND;
  }
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunProbe, &Probe, &Event))) return EFI_ABORTED;
  // Signalled at TPL_APPLICATION, the handler runs before SignalEvent returns.
  (void)gBS->SignalEvent(Event);
  Report(Probe);
  return Probe.Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
