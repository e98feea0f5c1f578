// The keyboard and the screen of the dialog stand-ins: ConIn polled with Stall, ConOut for the
// texts, GOP for a picture.
#include "DialogStandIn.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/GraphicsOutput.h"

namespace {

// Interval between two looks at the keyboard, in microseconds as Stall takes it: 10 ms.
constexpr UINTN POLL_INTERVAL_US = 10 * 1000;
// 1,000,000 / 10,000 gives 100 polls a second, so a limit of 3 seconds becomes 300 polls.
constexpr UINTN POLLS_PER_SECOND = 1000 * 1000 / POLL_INTERVAL_US;
// The picture is copied into one Blt buffer; a larger one is left out rather than drawn piece by piece.
constexpr UINTN MAX_DRAWN_PIXELS = 1024 * 768;

VOID Write(const CHAR16 *Text) {
  if (gST == nullptr || gST->ConOut == nullptr || Text == nullptr) return;
  (void)gST->ConOut->OutputString(gST->ConOut, Text);
}

// Texts are cut before they are drawn, so a caller's unterminated text is never read far.
VOID WriteCut(const CHAR16 *Text) {
  UINTN Length = DialogTextLength(Text);
  // Room for 64 characters and the terminator that OutputString needs; a text of 150 characters
  // goes out as 64, 64 and 22.
  CHAR16 Chunk[65];
  for (UINTN At = 0; At < Length;) {
    UINTN Take = Length - At < 64 ? Length - At : 64;
    CopyMem(Chunk, Text + At, Take * sizeof(CHAR16));
    Chunk[Take] = 0;
    Write(Chunk);
    At += Take;
  }
}

// Matches keys that carry a scan code and no character. Scan code 0 is refused first, so a hot-key
// record holding 0 cannot match.
BOOLEAN IsHotKey(const EFI_INPUT_KEY &Key, const UINT32 *HotKeys, UINTN Count) {
  if (Key.UnicodeChar != 0 || Key.ScanCode == 0) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (HotKeys[Index] == Key.ScanCode) return TRUE;
  }
  return FALSE;
}

// The typed text until it is handed out: zero-filled before it is freed.
class ENTRY_BUFFER {
public:
  // Runs on each way out of DialogReadEntry; once Release has handed the text over, mText is null
  // and nothing is wiped.
  ~ENTRY_BUFFER() {
    if (mText == nullptr) return;
    SecureZeroMem(mText, mBytes);
    FreePool(mText);
  }
  // One character more than asked for, zero-filled, so the text stays terminated even when all
  // Chars places are used. mBytes is kept for the wipe in the destructor.
  BOOLEAN Allocate(UINTN Chars) {
    mBytes = (Chars + 1) * sizeof(CHAR16);
    mText = static_cast<CHAR16 *>(AllocateZeroPool(mBytes));
    if (mText != nullptr) MarkSecretBuffer(mText, mBytes);
    return mText != nullptr;
  }
  CHAR16 *Get() const { return mText; }
  // Passes ownership to the caller: from here on this class neither wipes nor frees the text.
  CHAR16 *Release() {
    CHAR16 *Text = mText;
    mText = nullptr;
    return Text;
  }

private:
  CHAR16 *mText = nullptr;
  UINTN mBytes = 0;
};

const UINT8 *PixelRow(const UINT8 *Bytes, const DIALOG_BMP_INFO &Info, UINTN Row) {
  // A bottom-up image stores its last row first: with Height 100, screen row 0 is stored row 99.
  UINTN Stored = Info.TopDown ? Row : static_cast<UINTN>(Info.Height) - 1 - Row;
  return Bytes + Info.PixelOffset + Stored * Info.RowBytes;
}

VOID ConvertRow(const UINT8 *Bytes, const DIALOG_BMP_INFO &Info, const UINT8 *Row, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Out) {
  for (INT32 X = 0; X < Info.Width; ++X) {
    UINTN Index = static_cast<UINTN>(X);
    // Whole-byte pixels lie in the file as blue, green, red, the order of the Blt pixel, so the
    // bytes are copied straight; the fourth byte of a 32-bit pixel is ignored.
    if (Info.BitCount >= 24) {
      const UINT8 *Pixel = Row + Index * (Info.BitCount / 8);
      Out[Index] = {Pixel[0], Pixel[1], Pixel[2], 0};
      continue;
    }
    // Packed pixels start at the high bits of a byte. At 4 bits, X = 2 gives Bit 8, byte 1, Shift
    // 4, the high half; X = 3 gives Bit 12, byte 1, Shift 0, the low half.
    UINTN Bit = Index * Info.BitCount;
    UINT8 Byte = Row[Bit / 8];
    UINTN Shift = 8 - Info.BitCount - Bit % 8;
    UINTN Entry = (Byte >> Shift) & ((1u << Info.BitCount) - 1);
    // An index past a short palette takes the first color instead of reading beyond the table; a
    // checked image of 8 bits or fewer has at least one entry.
    if (Entry >= Info.PaletteEntries) Entry = 0;
    const UINT8 *Color = Bytes + Info.PaletteOffset + Entry * 4;
    Out[Index] = {Color[0], Color[1], Color[2], 0};
  }
}

} // namespace

// Seconds of 0 waits without limit. Any error from ReadKeyStroke counts as no key yet, and the
// time is counted in polls, so the calls themselves come on top of it.
EFI_STATUS DialogReadKey(EFI_INPUT_KEY *Key, UINTN Seconds) {
  if (gST == nullptr || gST->ConIn == nullptr) return EFI_NOT_READY;
  UINT64 Limit = static_cast<UINT64>(Seconds) * POLLS_PER_SECOND;
  for (UINT64 Polls = 0; Seconds == 0 || Polls < Limit; ++Polls) {
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, Key))) return EFI_SUCCESS;
    (void)gBS->Stall(POLL_INTERVAL_US);
  }
  return EFI_TIMEOUT;
}

VOID DialogDrawLine(const CHAR16 *Prefix, const CHAR16 *Text) {
  Write(Prefix);
  WriteCut(Text);
  Write(u"\r\n");
}

// Each of the LineCount pointers is dereferenced, so the count must come from a bounded walk such
// as DialogListCount. A line whose Text is null shows its prefix alone.
VOID DialogDrawFrame(const CHAR16 *Title, DIALOG_TEXT_LINE *const *Lines, UINTN LineCount) {
  if (gST != nullptr && gST->ConOut != nullptr) (void)gST->ConOut->ClearScreen(gST->ConOut);
  DialogDrawLine(u"== ", Title);
  for (UINTN Index = 0; Index < LineCount; ++Index)
    DialogDrawLine(Lines[Index]->Flag == DIALOG_LINE_HINT ? u"   " : u" ", Lines[Index]->Text);
}

VOID DialogDrawTexts(const CHAR16 *const *Texts, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index)
    DialogDrawLine(u" ", Texts[Index]);
}

// Drawn at the top left, over the text; a screen without GOP, or too small, shows no picture.
VOID DialogDrawImage(const DIALOG_IMAGE_DESCRIPTOR *Image) {
  DIALOG_BMP_INFO Info;
  // Info is filled in only when the check succeeds; nothing below may use it otherwise.
  if (!DialogCheckImage(Image, &Info)) return;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (gST == nullptr || EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, &Gop)) || Gop->Mode == nullptr ||
      Gop->Mode->Info == nullptr) {
    return;
  }
  UINTN Width = static_cast<UINTN>(Info.Width);
  UINTN Height = static_cast<UINTN>(Info.Height);
  // The check limits both sides to DIALOG_MAX_BMP_SIDE, so the product cannot overflow.
  if (Width * Height > MAX_DRAWN_PIXELS || Width > Gop->Mode->Info->HorizontalResolution ||
      Height > Gop->Mode->Info->VerticalResolution) {
    return;
  }
  PoolPtr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels(static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(
      AllocatePool(Width * Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))));
  if (!Pixels) return;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image->Image);
  // Rows are converted in screen order and packed without gaps, which is why Blt gets a Delta of
  // 0.
  for (UINTN Row = 0; Row < Height; ++Row)
    ConvertRow(Bytes, Info, PixelRow(Bytes, Info, Row), Pixels.Get() + Row * Width);
  (void)Gop->Blt(Gop, Pixels.Get(), EfiBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
}

EFI_STATUS DialogReadEntry(UINTN MaximumLength, BOOLEAN Hidden, const UINT32 *HotKeys, UINTN HotKeyCount,
                           EFI_INPUT_KEY *EndKey, CHAR16 **Text, UINT16 *Length) {
  // The cap of 1024 also keeps the typed count within the UINT16 handed back.
  UINTN Most = MaximumLength < DIALOG_MAX_TEXT_CHARS ? MaximumLength : DIALOG_MAX_TEXT_CHARS;
  ENTRY_BUFFER Buffer;
  if (!Buffer.Allocate(Most)) return EFI_OUT_OF_RESOURCES;
  UINTN Typed = 0;
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = DialogReadKey(&Key, 0);
    if (EFI_ERROR(Status)) return Status;
    if (IsEscape(Key)) return EFI_ABORTED;
    // A hot key ends the entry and drops what was typed: the buffer is wiped on return, and the
    // null *Text tells the caller that no entry was made.
    if (IsHotKey(Key, HotKeys, HotKeyCount)) {
      *EndKey = {Key.ScanCode, 0};
      *Text = nullptr;
      *Length = 0;
      return EFI_SUCCESS;
    }
    // Enter with nothing typed still succeeds, with an empty text that is not null and a length of
    // 0.
    if (IsEnter(Key)) {
      Write(u"\r\n");
      *EndKey = Key;
      *Length = static_cast<UINT16>(Typed);
      *Text = Buffer.Release();
      return EFI_SUCCESS;
    }
    // The freed place is set back to 0, so the buffer always ends right after the last typed
    // character.
    if (Key.UnicodeChar == u'\b') {
      if (Typed > 0) Buffer.Get()[--Typed] = 0;
      continue;
    }
    // Drops control characters and keys without a character, such as arrows. At the limit further
    // characters are ignored, while Backspace, handled above, and Enter still work.
    if (Key.UnicodeChar < 0x20 || Typed == Most) continue;
    Buffer.Get()[Typed++] = Key.UnicodeChar;
    CHAR16 Echo[2] = {Hidden ? u'*' : Key.UnicodeChar, 0};
    Write(Echo);
  }
}
