// The record of each dialog call: a JSON object built in pool and sent through the trace protocol.
#include "DialogStandIn.h"
#include "Trace.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/String.h"

const CHAR8 DIALOG_SERVICE_NAME[] = "dialog";
const CHAR8 UI_SCREEN_NAME[] = "ui_screen";
const CHAR8 CONFIRM_CODE_NAME[] = "confirm_code";
const CHAR8 MODE_QUERY_NAME[] = "mode_query";

namespace {

constexpr UINTN REPORT_FIRST_ROOM = 256;

} // namespace

// Leaves the JSON object open after the slot number; the field methods add to it and Send closes
// it.
DIALOG_REPORT::DIALOG_REPORT(const CHAR8 *Service, UINTN Slot) : mService(Service), mSlot(Slot) {
  AppendAscii("{\"service\":\"");
  AppendAscii(Service);
  // Fits the longest case: 9 fixed characters, 20 digits of a 64-bit number and the terminator
  // make 30.
  CHAR16 Number[32];
  UINTN Chars = UnicodeSPrint(Number, sizeof(Number), u"\",\"slot\":%lu", Slot);
  Append(Number, Chars);
}

DIALOG_REPORT::~DIALOG_REPORT() { FreePool(mText); }

// Doubling keeps the many small appends linear; a failed growth drops the record's fields.
VOID DIALOG_REPORT::Append(const CHAR16 *Text, UINTN Chars) {
  // After one failed allocation each later append does nothing, so callers add fields without
  // checking; Send looks at the flag once.
  if (mFailed) return;
  // The extra 1 is the terminator. With 250 characters held and 300 to add, 551 are needed, so a
  // room of 256 grows to 512 and then to 1024.
  if (mChars + Chars + 1 > mRoom) {
    UINTN Room = mRoom == 0 ? REPORT_FIRST_ROOM : mRoom;
    while (Room < mChars + Chars + 1)
      Room *= 2;
    CHAR16 *Grown = static_cast<CHAR16 *>(AllocatePool(Room * sizeof(CHAR16)));
    if (Grown == nullptr) {
      mFailed = TRUE;
      return;
    }
    // The old text has to be copied before its buffer is freed; mText and mRoom change only once
    // the new buffer exists.
    CopyMem(Grown, mText, mChars * sizeof(CHAR16));
    FreePool(mText);
    mText = Grown;
    mRoom = Room;
  }
  CopyMem(mText + mChars, Text, Chars * sizeof(CHAR16));
  mChars += Chars;
  // Terminated after each append, because Send passes mText on as a plain string.
  mText[mChars] = 0;
}

// Widens one character at a time and escapes nothing, so it suits fixed JSON pieces and key names;
// caller texts go through Quoted.
VOID DIALOG_REPORT::AppendAscii(const CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    CHAR16 Char = static_cast<CHAR16>(*Text);
    Append(&Char, 1);
  }
}

// JSON string escapes: quote, backslash and the control characters; the rest goes as it is (the
// trace protocol carries UTF-16).
VOID DIALOG_REPORT::Quoted(const CHAR16 *Text, UINTN Chars) {
  AppendAscii("\"");
  for (UINTN Index = 0; Index < Chars; ++Index) {
    CHAR16 Char = Text[Index];
    if (Char == u'"' || Char == u'\\') {
      CHAR16 Escaped[2] = {u'\\', Char};
      Append(Escaped, 2);
    } else if (Char < 0x20) {
      CHAR16 Escaped[8];
      UINTN Length = UnicodeSPrint(Escaped, sizeof(Escaped), u"\\u%04x", static_cast<UINT32>(Char));
      Append(Escaped, Length);
    } else {
      Append(&Char, 1);
    }
  }
  AppendAscii("\"");
}

// The leading comma is right even for the first field, since the constructor has already written
// service and slot.
VOID DIALOG_REPORT::Field(const CHAR8 *Key) {
  AppendAscii(",\"");
  AppendAscii(Key);
  AppendAscii("\":");
}

VOID DIALOG_REPORT::Text(const CHAR8 *Key, const CHAR16 *Text) {
  Field(Key);
  // A null pointer is reported as null, an empty text as "", so the two can be told apart.
  if (Text == nullptr) {
    AppendAscii("null");
    return;
  }
  // The length is bounded, so a text without a terminator is cut at DIALOG_MAX_TEXT_CHARS.
  Quoted(Text, DialogTextLength(Text));
}

VOID DIALOG_REPORT::Number(const CHAR8 *Key, UINT64 Value) {
  Field(Key);
  // The largest 64-bit value has 20 digits.
  CHAR16 Digits[24];
  UINTN Chars = UnicodeSPrint(Digits, sizeof(Digits), u"%lu", Value);
  Append(Digits, Chars);
}

VOID DIALOG_REPORT::Bool(const CHAR8 *Key, BOOLEAN Value) {
  Field(Key);
  AppendAscii(Value ? "true" : "false");
}

// Reads through each of the Count pointers, so none may be null; CountLines passes a count that
// ends before the first NULL, or 0 when the list is refused.
VOID DIALOG_REPORT::Lines(DIALOG_TEXT_LINE *const *Lines, UINTN Count) {
  Field("lines");
  AppendAscii("[");
  for (UINTN Index = 0; Index < Count; ++Index) {
    AppendAscii(Index == 0 ? "{\"text\":" : ",{\"text\":");
    const CHAR16 *Text = Lines[Index]->Text;
    if (Text == nullptr) {
      AppendAscii("null");
    } else {
      Quoted(Text, DialogTextLength(Text));
    }
    AppendAscii(Lines[Index]->Flag == DIALOG_LINE_HINT ? ",\"hint\":true}" : ",\"hint\":false}");
  }
  AppendAscii("]");
}

// Unlike Lines, this accepts null entries and writes each as null, keeping the positions of the
// others.
VOID DIALOG_REPORT::Texts(const CHAR8 *Key, const CHAR16 *const *Texts, UINTN Count) {
  Field(Key);
  AppendAscii("[");
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Index > 0) AppendAscii(",");
    if (Texts[Index] == nullptr) {
      AppendAscii("null");
      continue;
    }
    Quoted(Texts[Index], DialogTextLength(Texts[Index]));
  }
  AppendAscii("]");
}

// As with Lines, the Count pointers must not be null; a Count of 0 writes an empty array without
// touching Choices.
VOID DIALOG_REPORT::Choices(const CHAR8 *Key, DIALOG_CHOICE *const *Choices, UINTN Count) {
  Field(Key);
  AppendAscii("[");
  for (UINTN Index = 0; Index < Count; ++Index) {
    AppendAscii(Index == 0 ? "{\"text\":" : ",{\"text\":");
    const CHAR16 *Text = Choices[Index]->Text;
    if (Text == nullptr) {
      AppendAscii("null");
    } else {
      Quoted(Text, DialogTextLength(Text));
    }
    // Closes the entry's object as well: 9 fixed characters, up to 20 digits and the brace fit
    // with the terminator.
    CHAR16 Value[40];
    UINTN Chars = UnicodeSPrint(Value, sizeof(Value), u",\"value\":%lu}", Choices[Index]->Value);
    Append(Value, Chars);
  }
  AppendAscii("]");
}

// Keys are written as strings of eight hex digits: 0x17 becomes "0x00000017".
VOID DIALOG_REPORT::Keys(const CHAR8 *Key, const UINT32 *Keys, UINTN Count) {
  Field(Key);
  AppendAscii("[");
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 Text[16];
    UINTN Chars = UnicodeSPrint(Text, sizeof(Text), Index == 0 ? u"\"0x%08X\"" : u",\"0x%08X\"", Keys[Index]);
    Append(Text, Chars);
  }
  AppendAscii("]");
}

VOID DIALOG_REPORT::Guid(const CHAR8 *Key, const EFI_GUID *Guid) {
  Field(Key);
  if (Guid == nullptr) {
    AppendAscii("null");
    return;
  }
  CHAR16 Text[48];
  UINTN Chars = UnicodeSPrint(Text, sizeof(Text), u"\"%g\"", Guid);
  Append(Text, Chars);
}

// Must be the last call on a report, as it closes the JSON object.
VOID DIALOG_REPORT::Send(EFI_STATUS Status) {
  CHAR16 Tail[48];
  UINTN Chars = UnicodeSPrint(Tail, sizeof(Tail), u",\"status\":\"0x%lX\"}", Status);
  Append(Tail, Chars);
  // Tested after the tail is appended, since that append can fail too.
  if (!mFailed) {
    Trace("Dialog", mText);
    return;
  }
  // The fallback is built on the stack and needs no pool: it keeps service, slot and status, and
  // marks the lost fields with truncated.
  CHAR16 Short[96];
  UnicodeSPrint(Short, sizeof(Short), u"{\"service\":\"%a\",\"slot\":%lu,\"truncated\":true,\"status\":\"0x%lX\"}",
                mService, mSlot, Status);
  Trace("Dialog", Short);
}

// A separate, earlier record: Entry and Pick send it once the dialog is drawn and before they wait
// for a key, while the full report follows when the dialog has ended. Code is left out when null.
VOID DialogOpened(const CHAR8 *Service, UINTN Slot, const CHAR16 *Code) {
  CHAR16 Detail[96];
  if (Code == nullptr) {
    UnicodeSPrint(Detail, sizeof(Detail), u"{\"service\":\"%a\",\"slot\":%lu}", Service, Slot);
  } else {
    UnicodeSPrint(Detail, sizeof(Detail), u"{\"service\":\"%a\",\"slot\":%lu,\"code\":\"%s\"}", Service, Slot, Code);
  }
  Trace("DialogOpen", Detail);
}
