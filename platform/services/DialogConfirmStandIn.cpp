// CONFIRM_CODE_PROTOCOL: confirm with one of the listed keys, or by typing back a code of digits it
// makes up from the configured seed. Every call is reported; the typed code never is, only its length.
#include "DialogStandIn.h"
#include "StandIns.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

// Generator state shared by all calls for the boot: it is seeded once, on first use, and a later
// code carries on where the previous one stopped.
UINT64 mRandomState;
BOOLEAN mSeeded;

// xorshift64*: the codes only have to differ between seeds and boots, not resist guessing.
UINT64 NextRandom() {
  if (!mSeeded) {
    // Xorshift maps a zero state to zero, which would make every digit 0, so a zero seed is
    // replaced by a nonzero constant.
    mRandomState = mServicesSettings.CodeSeed != 0 ? mServicesSettings.CodeSeed : 0x2545F4914F6CDD1Dull;
    mSeeded = TRUE;
  }
  mRandomState ^= mRandomState >> 12;
  mRandomState ^= mRandomState << 25;
  mRandomState ^= mRandomState >> 27;
  return mRandomState * 0x2545F4914F6CDD1Dull;
}

// Counts of an array with a length: more than a list may hold is refused like an unended list.
[[nodiscard]] EFI_STATUS CheckCount(const VOID *Array, UINTN Count) {
  if (Count > DIALOG_MAX_LIST_ENTRIES) return EFI_INVALID_PARAMETER;
  // A null array passes only with a count of 0, so the code that walks it never dereferences null.
  if (Count > 0 && Array == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowConfirmDialog(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount,
                                    const UINT32 *Keys, UINTN KeyCount, UINTN, UINTN, UINT64 *KeyIndex, UINTN) {
  DIALOG_REPORT Report(CONFIRM_CODE_NAME, 0);
  Report.Text("title", Title);
  // The lists are reported only after both counts pass, because reporting walks them; a refused
  // call still sends its title and status.
  EFI_STATUS Status = CheckCount(Lines, LineCount);
  if (!EFI_ERROR(Status)) Status = CheckCount(Keys, KeyCount);
  if (!EFI_ERROR(Status)) {
    Report.Texts("lines", Lines, LineCount);
    Report.Keys("keys", Keys, KeyCount);
  }
  // With no keys the loop below could never match, and without KeyIndex the answer would have
  // nowhere to go.
  if (!EFI_ERROR(Status) && (KeyCount == 0 || KeyIndex == nullptr)) Status = EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Status)) {
    Report.Send(Status);
    return Status;
  }
  DialogDrawLine(u"== ", Title);
  DialogDrawTexts(Lines, LineCount);
  DialogOpened(CONFIRM_CODE_NAME, 0);
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    Status = DialogReadKey(&Key, 0);
    if (EFI_ERROR(Status)) break;
    UINTN Index = 0;
    // The first match wins, so a duplicated key answers with its lower index. With two keys, the
    // second gives 1; reaching 2 means no match, and the loop reads again.
    while (Index < KeyCount && Keys[Index] != DialogKeyImage(Key))
      ++Index;
    if (Index == KeyCount) continue;
    *KeyIndex = Index;
    Report.Number("answer", Index);
    break;
  }
  Report.Send(Status);
  return Status;
}

EFI_STATUS EFIAPI ConfirmWithCode(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount,
                                  const CHAR16 *Prompt, UINTN CodeLength, BOOLEAN, UINT32, UINTN, BOOLEAN, BOOLEAN) {
  DIALOG_REPORT Report(CONFIRM_CODE_NAME, 1);
  Report.Text("title", Title);
  EFI_STATUS Status = CheckCount(Lines, LineCount);
  if (!EFI_ERROR(Status)) Report.Texts("lines", Lines, LineCount);
  Report.Text("prompt", Prompt);
  Report.Number("code_length", CodeLength);
  // The upper bound keeps the digits and their terminator inside Code.
  if (!EFI_ERROR(Status) && (CodeLength == 0 || CodeLength > DIALOG_MAX_CODE_DIGITS)) Status = EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Status)) {
    Report.Send(Status);
    return Status;
  }
  CHAR16 Code[DIALOG_MAX_CODE_DIGITS + 1];
  // One generator step per digit: a six-digit code advances the state six times.
  for (UINTN Index = 0; Index < CodeLength; ++Index)
    Code[Index] = static_cast<CHAR16>(u'0' + NextRandom() % 10);
  Code[CodeLength] = 0;
  DialogDrawLine(u"== ", Title);
  DialogDrawTexts(Lines, LineCount);
  DialogDrawLine(u" ", Code);
  DialogDrawLine(u" ", Prompt);
  DialogOpened(CONFIRM_CODE_NAME, 1, Code);
  EFI_INPUT_KEY EndKey = {0, 0};
  CHAR16 *Typed = nullptr;
  UINT16 Chars = 0;
  Status = DialogReadEntry(CodeLength, FALSE, nullptr, 0, &EndKey, &Typed, &Chars);
  if (!EFI_ERROR(Status)) {
    BOOLEAN Same = Chars == CodeLength && StrCmp(Typed, Code) == 0;
    Report.Number("length", Chars);
    Report.Text("answer", Same ? u"right" : u"wrong");
    // The typed text is wiped before it is freed, terminator included: 4 characters clear 10
    // bytes.
    SecureZeroMem(Typed, (static_cast<UINTN>(Chars) + 1) * sizeof(CHAR16));
    FreePool(Typed);
    // A wrong code ends the call at once with EFI_ACCESS_DENIED; there is no second try here.
    Status = Same ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  } else {
    // Only EFI_ABORTED is reported as escape; other read failures carry no answer text, just their
    // status.
    Report.Text("answer", Status == EFI_ABORTED ? u"escape" : nullptr);
  }
  Report.Send(Status);
  return Status;
}

CONFIRM_CODE_PROTOCOL mConfirmCode = {ShowConfirmDialog, ConfirmWithCode};

} // namespace

VOID *ConfirmCodeInterface() { return &mConfirmCode; }
