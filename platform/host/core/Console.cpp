// The minimal console: ConOut appends its text to the boot's record, StdErr to the boot log, and
// ConIn has no keys. Each sits on a handle of its own.
#include "core/Core.h"

namespace qv::host {

namespace {

constexpr INT32 kColumns = 80, kRows = 25;

struct TextOut {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{};
  bool IsStdErr = false;
  std::string Pending; // StdErr text up to the next line break
};

TextOut *Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return reinterpret_cast<TextOut *>(This); }

void Advance(SIMPLE_TEXT_OUTPUT_MODE &Mode, CHAR16 Char) {
  if (Char == CHAR_CARRIAGE_RETURN) {
    Mode.CursorColumn = 0;
  } else if (Char == CHAR_LINEFEED) {
    Mode.CursorRow = std::min(Mode.CursorRow + 1, kRows - 1);
  } else if (Char == CHAR_BACKSPACE) {
    Mode.CursorColumn = std::max(Mode.CursorColumn - 1, 0);
  } else if (++Mode.CursorColumn >= kColumns) {
    Mode.CursorColumn = 0;
    Mode.CursorRow = std::min(Mode.CursorRow + 1, kRows - 1);
  }
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  This->Mode->Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  This->Mode->CursorColumn = This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  Core *C = CurrentCore();
  if (This == nullptr || String == nullptr || C == nullptr) return EFI_INVALID_PARAMETER;
  TextOut *Out = Self(This);
  for (const CHAR16 *P = String; *P != 0; ++P)
    Advance(Out->Mode, *P);
  std::string Text = Utf8FromUtf16(String);
  if (!Out->IsStdErr) {
    C->Console += Text;
    return EFI_SUCCESS;
  }
  Out->Pending += Text;
  for (size_t Break; (Break = Out->Pending.find('\n')) != std::string::npos;) {
    std::string Line = Out->Pending.substr(0, Break);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    C->Log("stderr: " + Line);
    Out->Pending.erase(0, Break + 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return This == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (This == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  This->Mode->Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  This->Mode->CursorColumn = This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (Column >= static_cast<UINTN>(kColumns) || Row >= static_cast<UINTN>(kRows)) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = static_cast<INT32>(Column);
  This->Mode->CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

void InitTextOut(TextOut &Out, bool IsStdErr) {
  Out.IsStdErr = IsStdErr;
  Out.Mode = {1, 0, static_cast<INT32>(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)), 0, 0, TRUE};
  Out.Protocol = {OutReset,     OutputString, TestString,        QueryMode,    SetMode,
                  SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &Out.Mode};
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_READY;
}

} // namespace

struct Core::ConsoleState {
  static_assert(offsetof(TextOut, Protocol) == 0, "the protocol pointer is the TextOut pointer");
  TextOut Out;
  TextOut Err;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
};

void Core::InstallConsole() {
  mConsole = std::make_shared<ConsoleState>();
  InitTextOut(mConsole->Out, false);
  InitTextOut(mConsole->Err, true);
  mConsole->In.Reset = InReset;
  mConsole->In.ReadKeyStroke = ReadKeyStroke;
  // No keys ever arrive: a plain event nothing signals, so waiting on it alone is a hang.
  (void)CreateEvent(0, 0, nullptr, nullptr, nullptr, &mConsole->In.WaitForKey);

  struct Slot {
    EFI_HANDLE *Handle;
    const EFI_GUID *Guid;
    VOID *Interface;
  };
  const Slot Slots[] = {
      {&mSystemTable.ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, &mConsole->In},
      {&mSystemTable.ConsoleOutHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &mConsole->Out.Protocol},
      {&mSystemTable.StandardErrorHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &mConsole->Err.Protocol},
  };
  for (const Slot &S : Slots)
    (void)InstallProtocolInterface(S.Handle, S.Guid, EFI_NATIVE_INTERFACE, S.Interface);
  mSystemTable.ConIn = &mConsole->In;
  mSystemTable.ConOut = &mConsole->Out.Protocol;
  mSystemTable.StdErr = &mConsole->Err.Protocol;
}

} // namespace qv::host
