// One formatter serves every entry point: the widths of the format and of the output are run-time
// parameters, so CHAR16 and ASCII printing share the parsing, the conversions and the truncation rule.
#include "kit/Print.h"

#include "uefi/Guid.h"

namespace {

struct STATUS_TEXT {
  EFI_STATUS Status;
  const CHAR8 *Text;
};

// Searched from the top by StatusText. A status without a row here still prints, because
// EmitStatus falls back to hex.
const STATUS_TEXT mStatusTexts[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_WARN_FILE_SYSTEM, "Warning File System"},
    {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"},
    {EFI_HTTP_ERROR, "HTTP Error"},
};

// Code unit Index of a string whose characters are CharSize bytes wide. A CHAR8 byte above 0x7F is
// not ASCII (often one byte of UTF-8), and widening it as Latin-1 would print the wrong character.
UINT32 CharAt(const VOID *Text, UINT8 CharSize, UINTN Index) {
  if (CharSize == sizeof(CHAR16)) return static_cast<const CHAR16 *>(Text)[Index];
  // Cast to unsigned before the test: where CHAR8 is signed, a byte such as 0xE9 would be negative
  // and slip past the comparison with 0x7F.
  UINT8 Byte = static_cast<UINT8>(static_cast<const CHAR8 *>(Text)[Index]);
  return Byte > 0x7F ? '?' : Byte;
}

// Counts characters, not bytes, and scans until a zero, so Text must be terminated. A CHAR8 byte
// above 0x7F reads as '?' and counts as one character.
UINTN TextLength(const VOID *Text, UINT8 CharSize) {
  UINTN Length = 0;
  while (CharAt(Text, CharSize, Length) != 0)
    ++Length;
  return Length;
}

// The output buffer; the last slot of Capacity is always kept for the terminator.
struct TEXT_SINK {
  VOID *Buffer;
  // In characters, not bytes; FormatText does the division and guarantees at least 1.
  UINTN Capacity;
  UINT8 CharSize;
  UINTN Count;

  // With Capacity 4 this turns true at Count 3, which leaves index 3 for the terminator. Adding to
  // Count, not subtracting from Capacity, also avoids a wrap at 0.
  bool Full() const { return Count + 1 >= Capacity; }

  // Drops the character once the sink is full, so emitters can write without checking the room.
  // Count therefore tells what was stored, not what the whole text would have needed.
  VOID Put(UINT32 Character) {
    if (Full()) return;
    if (CharSize == sizeof(CHAR16)) {
      static_cast<CHAR16 *>(Buffer)[Count++] = static_cast<CHAR16>(Character);
      return;
    }
    static_cast<CHAR8 *>(Buffer)[Count++] = static_cast<CHAR8>(Character > 0x7F ? '?' : Character);
  }

  VOID PutRepeated(UINT32 Character, UINTN Times) {
    // The test for a full sink ends the loop early; otherwise a huge field width would keep
    // spinning after the last slot was used.
    for (UINTN Index = 0; Index < Times && !Full(); ++Index)
      Put(Character);
  }

  // Put never moves Count past Capacity - 1, so this slot exists even after truncation.
  VOID Terminate() {
    if (CharSize == sizeof(CHAR16)) {
      static_cast<CHAR16 *>(Buffer)[Count] = 0;
      return;
    }
    static_cast<CHAR8 *>(Buffer)[Count] = 0;
  }
};

// What ParseField read between the '%' and the conversion letter. Emitters take the flags that
// apply to them and ignore the rest.
struct FIELD {
  UINTN Width;
  bool LeftJustify;
  bool ZeroPad;
  bool Long;
};

// Passed by reference through all emitters, so that each one continues in the output and in the
// argument list where the previous one stopped.
struct FORMATTER {
  TEXT_SINK Sink;
  va_list Args;
};

// Text of Length characters, after Sign (0 for none), padded to the field width.
VOID EmitField(FORMATTER &F, const FIELD &Field, const VOID *Text, UINT8 TextCharSize, UINTN Length, CHAR8 Sign = 0,
               bool Numeric = false) {
  // The sign counts towards the width. For -42, "%6d" gives Body 3, Zeros 0 and Spaces 3, hence "
  // -42"; "%06d" gives Zeros 3 and Spaces 0, hence "-00042". Left-justifying turns zero padding
  // off, since zeros after the digits would change the number. A Body wider than the field gets no
  // padding and is not cut.
  UINTN Body = Length + (Sign != 0 ? 1 : 0);
  UINTN Zeros = Numeric && Field.ZeroPad && !Field.LeftJustify && Field.Width > Body ? Field.Width - Body : 0;
  UINTN Spaces = Field.Width > Body + Zeros ? Field.Width - Body - Zeros : 0;
  if (!Field.LeftJustify) F.Sink.PutRepeated(' ', Spaces);
  // The sign goes between the spaces and the zeros; after the zeros, -42 would print as "000-42".
  if (Sign != 0) F.Sink.Put(static_cast<UINT8>(Sign));
  F.Sink.PutRepeated('0', Zeros);
  for (UINTN Index = 0; Index < Length && !F.Sink.Full(); ++Index)
    F.Sink.Put(CharAt(Text, TextCharSize, Index));
  if (Field.LeftJustify) F.Sink.PutRepeated(' ', Spaces);
}

VOID EmitAsciiText(FORMATTER &F, const FIELD &Field, const CHAR8 *Text) {
  EmitField(F, Field, Text, sizeof(CHAR8), TextLength(Text, sizeof(CHAR8)));
}

// Digits of Value, at least MinDigits of them, right-aligned in Digits; returns where they start.
constexpr UINTN MAX_DIGITS = 24;
// Fills the array from its end, because division yields the lowest digit first: 255 in base 16
// stores 'f' at index 23, then 'f' at 22, and returns 22. The array is not terminated, so callers
// take the length as MAX_DIGITS - Start. A 64-bit value needs at most 20 decimal or 16 hex digits;
// MinDigits must not exceed MAX_DIGITS.
UINTN FormatDigits(UINT64 Value, UINT32 Base, bool UpperCase, UINTN MinDigits, CHAR8 (&Digits)[MAX_DIGITS]) {
  const CHAR8 *Alphabet = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  UINTN Start = MAX_DIGITS;
  // The body runs once even for 0, which therefore prints as "0" and not as nothing.
  do {
    Digits[--Start] = Alphabet[Value % Base];
    Value /= Base;
  } while (Value != 0);
  while (MAX_DIGITS - Start < MinDigits)
    Digits[--Start] = '0';
  return Start;
}

VOID EmitNumber(FORMATTER &F, const FIELD &Field, UINT64 Magnitude, UINT32 Base, bool UpperCase, CHAR8 Sign,
                UINTN MinDigits = 1) {
  CHAR8 Digits[MAX_DIGITS];
  UINTN Start = FormatDigits(Magnitude, Base, UpperCase, MinDigits, Digits);
  // The final true marks the text as numeric, which is what lets EmitField honour the '0' flag.
  EmitField(F, Field, Digits + Start, sizeof(CHAR8), MAX_DIGITS - Start, Sign, true);
}

// The l flag alone decides how wide an argument is read, so it must match what the caller passed;
// a mismatch also upsets the arguments after it.
UINT64 UnsignedArgument(FORMATTER &F, const FIELD &Field) {
  return Field.Long ? va_arg(F.Args, UINT64) : va_arg(F.Args, UINT32);
}

VOID EmitSigned(FORMATTER &F, const FIELD &Field) {
  // A 32-bit argument is sign-extended here, so one 64-bit path serves both widths.
  INT64 Value = Field.Long ? va_arg(F.Args, INT64) : va_arg(F.Args, INT32);
  // Negated as unsigned so that the most negative value has a magnitude.
  UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  EmitNumber(F, Field, Magnitude, 10, false, Value < 0 ? '-' : 0);
}

VOID EmitDecimal(FORMATTER &F, const FIELD &Field) { EmitNumber(F, Field, UnsignedArgument(F, Field), 10, false, 0); }
VOID EmitHexLower(FORMATTER &F, const FIELD &Field) { EmitNumber(F, Field, UnsignedArgument(F, Field), 16, false, 0); }
VOID EmitHexUpper(FORMATTER &F, const FIELD &Field) { EmitNumber(F, Field, UnsignedArgument(F, Field), 16, true, 0); }

VOID EmitPointer(FORMATTER &F, const FIELD &Field) {
  UINTN Address = reinterpret_cast<UINTN>(va_arg(F.Args, const VOID *));
  // The minimum digit count is two per address byte, so leading zeros appear without a '0' flag:
  // with 8-byte addresses, 0x1000 prints as 0000000000001000.
  EmitNumber(F, Field, Address, 16, true, 0, 2 * sizeof(UINTN));
}

constexpr CHAR8 NULL_STRING_TEXT[] = "<null string>";

VOID EmitUnicodeString(FORMATTER &F, const FIELD &Field) {
  const CHAR16 *Text = va_arg(F.Args, const CHAR16 *);
  // The replacement text is CHAR8, so it takes the ASCII path whatever the type of the missing
  // string.
  if (Text == nullptr) return EmitAsciiText(F, Field, NULL_STRING_TEXT);
  EmitField(F, Field, Text, sizeof(CHAR16), TextLength(Text, sizeof(CHAR16)));
}

VOID EmitAsciiString(FORMATTER &F, const FIELD &Field) {
  const CHAR8 *Text = va_arg(F.Args, const CHAR8 *);
  EmitAsciiText(F, Field, Text != nullptr ? Text : NULL_STRING_TEXT);
}

VOID EmitCharacter(FORMATTER &F, const FIELD &Field) {
  // Variadic calls promote a CHAR16 to int, so int is the type to read back before narrowing.
  CHAR16 Character = static_cast<CHAR16>(va_arg(F.Args, int));
  // The length is given as 1 because Character has no terminator that TextLength could stop at.
  EmitField(F, Field, &Character, sizeof(CHAR16), 1);
}

// Appends Digits hex digits of Value to Text at *Position.
VOID PutHex(CHAR8 *Text, UINTN *Position, UINT64 Value, UINTN Digits) {
  // Highest digit first: with Digits 4 the shifts are 12, 8, 4 and 0, so 0x93CA is stored as 9, 3,
  // C, A. Nothing is terminated or bounds-checked here; the caller sizes Text.
  for (UINTN Index = Digits; Index > 0; --Index)
    Text[(*Position)++] = "0123456789ABCDEF"[(Value >> (4 * (Index - 1))) & 0xF];
}

VOID EmitGuid(FORMATTER &F, const FIELD &Field) {
  const EFI_GUID *Guid = va_arg(F.Args, const EFI_GUID *);
  if (Guid == nullptr) return EmitAsciiText(F, Field, "<null guid>");
  // 32 hex digits, 4 hyphens and the terminator.
  CHAR8 Text[37];
  UINTN Position = 0;
  PutHex(Text, &Position, Guid->Data1, 8);
  Text[Position++] = '-';
  PutHex(Text, &Position, Guid->Data2, 4);
  Text[Position++] = '-';
  PutHex(Text, &Position, Guid->Data3, 4);
  Text[Position++] = '-';
  // The first three fields are printed as integers, but Data4 is printed byte by byte in memory
  // order, with the last hyphen after its second byte.
  for (UINTN Index = 0; Index < 8; ++Index) {
    if (Index == 2) Text[Position++] = '-';
    PutHex(Text, &Position, Guid->Data4[Index], 2);
  }
  Text[Position] = 0;
  EmitAsciiText(F, Field, Text);
}

VOID EmitStatus(FORMATTER &F, const FIELD &Field) {
  EFI_STATUS Status = va_arg(F.Args, EFI_STATUS);
  const CHAR8 *Text = StatusText(Status);
  if (Text != nullptr) return EmitAsciiText(F, Field, Text);
  // Room for the prefix, the longest digit string and the terminator. The digits are copied behind
  // the prefix so that EmitField pads the whole as one text and never puts zeros before the "0x".
  CHAR8 Hex[2 + MAX_DIGITS + 1] = {'0', 'x'};
  CHAR8 Digits[MAX_DIGITS];
  UINTN Start = FormatDigits(Status, 16, true, 1, Digits);
  UINTN Position = 2;
  for (UINTN Index = Start; Index < MAX_DIGITS; ++Index)
    Hex[Position++] = Digits[Index];
  Hex[Position] = 0;
  EmitAsciiText(F, Field, Hex);
}

// Takes no argument, but goes through the field code, so a width pads it like any other text.
VOID EmitPercent(FORMATTER &F, const FIELD &Field) { EmitAsciiText(F, Field, "%"); }

// Pairs a letter with its emitter. Each Emit must read exactly the arguments its conversion stands
// for, or later conversions read the wrong ones.
struct CONVERSION {
  CHAR8 Letter;
  VOID (*Emit)(FORMATTER &F, const FIELD &Field);
};

const CONVERSION mConversions[] = {
    {'d', EmitSigned},    {'i', EmitSigned},  {'u', EmitDecimal},       {'x', EmitHexLower},
    {'X', EmitHexUpper},  {'p', EmitPointer}, {'s', EmitUnicodeString}, {'a', EmitAsciiString},
    {'c', EmitCharacter}, {'g', EmitGuid},    {'r', EmitStatus},        {'%', EmitPercent},
};

// Case matters, as 'x' and 'X' have separate rows. Null makes FormatText copy the conversion as
// text.
const CONVERSION *FindConversion(UINT32 Letter) {
  for (const CONVERSION &Conversion : mConversions) {
    if (static_cast<UINT32>(Conversion.Letter) == Letter) return &Conversion;
  }
  return nullptr;
}

// Caps a width so that accumulating digits cannot wrap; no buffer is anywhere near this wide.
constexpr UINTN MAX_WIDTH = 0x100000;

// Reads flags, width and length of the conversion starting after '%' at *Index; leaves *Index on the
// conversion letter.
FIELD ParseField(FORMATTER &F, const VOID *Format, UINT8 FormatCharSize, UINTN *Index) {
  FIELD Field = {};
  // Flags may come in any order and repeat. A leading 0 is used up here, so "%08x" yields ZeroPad
  // and Width 8.
  for (;; ++*Index) {
    UINT32 Flag = CharAt(Format, FormatCharSize, *Index);
    if (Flag == '-') {
      Field.LeftJustify = true;
    } else if (Flag == '0') {
      Field.ZeroPad = true;
    } else {
      break;
    }
  }
  if (CharAt(Format, FormatCharSize, *Index) == '*') {
    ++*Index;
    // Read before the value itself, so the caller passes the width first.
    int Width = va_arg(F.Args, int);
    if (Width < 0) Field.LeftJustify = true;
    // Widened before it is negated, so the most negative int still has a magnitude, which the cap
    // then cuts down.
    UINTN Magnitude = Width < 0 ? 0 - static_cast<UINTN>(static_cast<INTN>(Width)) : static_cast<UINTN>(Width);
    Field.Width = Magnitude < MAX_WIDTH ? Magnitude : MAX_WIDTH;
  }
  for (UINT32 Digit = CharAt(Format, FormatCharSize, *Index); Digit >= '0' && Digit <= '9';
       Digit = CharAt(Format, FormatCharSize, ++*Index)) {
    // The cap is tested before multiplying: a width below 0x100000 stays under ten times that
    // after one more digit, and the next digit sets it to MAX_WIDTH.
    Field.Width = Field.Width < MAX_WIDTH ? Field.Width * 10 + (Digit - '0') : MAX_WIDTH;
  }
  // Repeats are accepted, so "%lld" reads the same 64-bit argument as "%ld".
  while (CharAt(Format, FormatCharSize, *Index) == 'l' || CharAt(Format, FormatCharSize, *Index) == 'L') {
    Field.Long = true;
    ++*Index;
  }
  return Field;
}

UINTN FormatText(VOID *Buffer, UINTN BufferSize, UINT8 OutCharSize, const VOID *Format, UINT8 FormatCharSize,
                 va_list Marker) {
  // The division turns bytes into characters and drops an odd byte: 7 bytes hold 3 CHAR16, that is
  // 2 characters and the terminator.
  if (Buffer == nullptr || BufferSize / OutCharSize == 0) return 0;
  FORMATTER F = {{Buffer, BufferSize / OutCharSize, OutCharSize, 0}, {}};
  // Leaves before va_copy, so there is no copied list to end on this path.
  if (Format == nullptr) {
    F.Sink.Terminate();
    return 0;
  }
  // Works on a copy, so the caller's Marker is not advanced and remains the caller's to end.
  va_copy(F.Args, Marker);
  // A full sink ends the loop, so conversions beyond the truncation point are not run and their
  // arguments, pointers included, are not read.
  for (UINTN Index = 0; !F.Sink.Full(); ++Index) {
    UINT32 Character = CharAt(Format, FormatCharSize, Index);
    if (Character == 0) break;
    if (Character != '%') {
      F.Sink.Put(Character);
      continue;
    }
    // Start keeps the position of the '%' in case the conversion turns out to be unknown.
    // ParseField moves Index to the letter, and the loop's own increment then steps past it.
    UINTN Start = Index++;
    FIELD Field = ParseField(F, Format, FormatCharSize, &Index);
    UINT32 Letter = CharAt(Format, FormatCharSize, Index);
    // The format ended inside a conversion, as in "50%". The unfinished part prints nothing, and
    // stopping here keeps the loop from stepping over the terminator.
    if (Letter == 0) break;
    const CONVERSION *Conversion = FindConversion(Letter);
    if (Conversion != nullptr) {
      Conversion->Emit(F, Field);
      continue;
    }
    // Copies from the '%' through the letter, flags and width included: "%5q" comes out as "%5q".
    for (UINTN Copy = Start; Copy <= Index; ++Copy)
      F.Sink.Put(CharAt(Format, FormatCharSize, Copy));
  }
  va_end(F.Args);
  F.Sink.Terminate();
  return F.Sink.Count;
}

} // namespace

// Compares the whole value, so error and warning codes that share their low bits stay distinct.
const CHAR8 *StatusText(EFI_STATUS Status) {
  for (const STATUS_TEXT &Entry : mStatusTexts) {
    if (Entry.Status == Status) return Entry.Text;
  }
  return nullptr;
}

// The two sizes passed on are the output character's, then the format character's; the entry
// points differ only in these.
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker) {
  return FormatText(Buffer, BufferSize, sizeof(CHAR16), Format, sizeof(CHAR16), Marker);
}

UINTN UnicodeVSPrintAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker) {
  return FormatText(Buffer, BufferSize, sizeof(CHAR16), Format, sizeof(CHAR8), Marker);
}

UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker) {
  return FormatText(Buffer, BufferSize, sizeof(CHAR8), Format, sizeof(CHAR8), Marker);
}

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  va_list Marker;
  // The variable arguments can only be passed on as a va_list, so each variadic form opens one,
  // calls its V counterpart and ends the list itself.
  va_start(Marker, Format);
  UINTN Count = UnicodeVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Count;
}

UINTN UnicodeSPrintAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = UnicodeVSPrintAsciiFormat(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Count;
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Count;
}
