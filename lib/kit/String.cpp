// One template per operation serves both widths, so CHAR16 and ASCII forms cannot drift apart.
#include "kit/String.h"

namespace {

// Doubles as the "no limit" length that the forms without a Length argument pass to the shared
// templates.
constexpr UINTN MAX_UINTN_VALUE = ~static_cast<UINTN>(0);

// Characters as unsigned code units: CHAR8 is signed, and bytes above 0x7F must not compare negative.
constexpr UINT32 Code(CHAR8 Character) { return static_cast<UINT8>(Character); }
constexpr UINT32 Code(CHAR16 Character) { return Character; }

// Equal widths pass through unchanged, so an ASCII to ASCII copy keeps bytes above 0x7F; the '?'
// replacement applies only when the width changes.
template <class ToT, class FromT> constexpr ToT ConvertChar(FromT Character) {
  if constexpr (sizeof(ToT) == sizeof(FromT)) {
    return Character;
  } else {
    return Code(Character) > 0x7F ? static_cast<ToT>('?') : static_cast<ToT>(Code(Character));
  }
}

constexpr UINTN Min(UINTN A, UINTN B) { return A < B ? A : B; }

// The bound is tested before the character is read, so MaxSize = 0 reads nothing and an
// unterminated buffer is not read past its end.
template <class T> UINTN BoundedLength(const T *String, UINTN MaxSize) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0)
    ++Length;
  return Length;
}

// Byte ranges compared as addresses, without forming an end pointer that could wrap.
template <class A, class B> bool Overlaps(const A *First, UINTN FirstCount, const B *Second, UINTN SecondCount) {
  // A count such as "no limit" could overflow when turned into bytes, so it is capped at the
  // largest value instead of wrapping to a small range.
  UINTN FirstBytes = FirstCount > MAX_UINTN_VALUE / sizeof(A) ? MAX_UINTN_VALUE : FirstCount * sizeof(A);
  UINTN SecondBytes = SecondCount > MAX_UINTN_VALUE / sizeof(B) ? MAX_UINTN_VALUE : SecondCount * sizeof(B);
  UINTN FirstAddress = reinterpret_cast<UINTN>(First);
  UINTN SecondAddress = reinterpret_cast<UINTN>(Second);
  // The ranges overlap when the later one starts before the earlier one ends. For 16 bytes at
  // 0x1000, a second range at 0x100E is 14 away and overlaps; one at 0x1010 is 16 away and only
  // touches.
  if (FirstAddress <= SecondAddress) return SecondAddress - FirstAddress < FirstBytes;
  return FirstAddress - SecondAddress < SecondBytes;
}

// Copies at most Length characters of Source; the copy forms of every width go through here.
template <class ToT, class FromT>
EFI_STATUS CopyBounded(ToT *Destination, UINTN DestMax, const FromT *Source, UINTN Length) {
  if (Destination == nullptr || Source == nullptr || DestMax == 0) return EFI_INVALID_PARAMETER;
  // The scan stops at DestMax, since a longer source fails anyway. With DestMax = 4, "abcd" scans
  // to 4 and is refused, while Length = 3 stops at 3 and leaves room for the terminator.
  UINTN SourceLength = BoundedLength(Source, Min(DestMax, Length));
  if (SourceLength >= DestMax) {
    Destination[0] = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked against the whole destination, not just the part to be written, and before the first
  // character is copied, so a source inside the destination buffer is refused even if the copy
  // would not reach it.
  if (Overlaps(Destination, DestMax, Source, SourceLength + 1)) {
    Destination[0] = 0;
    return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = 0; Index < SourceLength; ++Index)
    Destination[Index] = ConvertChar<ToT>(Source[Index]);
  Destination[SourceLength] = 0;
  return EFI_SUCCESS;
}

// Every check comes before the first write, so a failed append leaves Destination as it was,
// unlike CopyBounded, which empties it when the source is too long or overlaps.
template <class T> EFI_STATUS AppendBounded(T *Destination, UINTN DestMax, const T *Source, UINTN Length) {
  if (Destination == nullptr || Source == nullptr || DestMax == 0) return EFI_INVALID_PARAMETER;
  UINTN DestLength = BoundedLength(Destination, DestMax);
  if (DestLength == DestMax) return EFI_BAD_BUFFER_SIZE;
  // Room counts the terminator and is at least 1 here. With DestMax = 8 and "abc" in place it is
  // 5, so at most 4 characters can be added.
  UINTN Room = DestMax - DestLength;
  UINTN SourceLength = BoundedLength(Source, Min(Room, Length));
  if (SourceLength >= Room) return EFI_BUFFER_TOO_SMALL;
  if (Overlaps(Destination, DestMax, Source, SourceLength + 1)) return EFI_ACCESS_DENIED;
  T *Tail = Destination + DestLength;
  for (UINTN Index = 0; Index < SourceLength; ++Index)
    Tail[Index] = Source[Index];
  Tail[SourceLength] = 0;
  return EFI_SUCCESS;
}

// Folding goes to upper case, which affects order as well as equality: '_' (0x5F) sorts above 'a',
// folded to 0x41, though it is below the unfolded 0x61.
constexpr UINT32 FoldCase(UINT32 Character) {
  return Character >= 'a' && Character <= 'z' ? Character - ('a' - 'A') : Character;
}

template <class T> INTN Compare(const T *First, const T *Second, UINTN Length, bool IgnoreCase) {
  // Stands in for a null string. One element is enough, because at index 0 the loop either finds a
  // difference or sees both strings end.
  const T Empty[1] = {0};
  if (First == nullptr) First = Empty;
  if (Second == nullptr) Second = Empty;
  for (UINTN Index = 0; Index < Length; ++Index) {
    UINT32 A = Code(First[Index]);
    UINT32 B = Code(Second[Index]);
    if (IgnoreCase) {
      A = FoldCase(A);
      B = FoldCase(B);
    }
    // Code units are at most 0xFFFF, so the signed difference cannot overflow. A string that ends
    // first has 0 here and sorts below the longer one.
    if (A != B) return static_cast<INTN>(A) - static_cast<INTN>(B);
    if (A == 0) return 0;
  }
  return 0;
}

// Larger than either base in use, so the single test Digit < Base ends a number at a non-digit and
// also at 'a' to 'f' in decimal.
constexpr UINT32 NOT_A_DIGIT = 0xFF;

constexpr UINT32 DigitValue(UINT32 Character) {
  if (Character >= '0' && Character <= '9') return Character - '0';
  if (Character >= 'a' && Character <= 'f') return Character - 'a' + 10;
  if (Character >= 'A' && Character <= 'F') return Character - 'A' + 10;
  return NOT_A_DIGIT;
}

// Both outputs are written only after the whole number has been read, so an overflow leaves them
// untouched.
template <class T> EFI_STATUS ParseUintn(const T *String, const T **EndPointer, UINTN *Data, UINT32 Base) {
  if (String == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  const T *Cursor = String;
  while (*Cursor == ' ' || *Cursor == '\t')
    ++Cursor;
  // The prefix is skipped only when a hex digit follows: "0x1F" gives 31, while "0xg" gives 0 and
  // stops at the 'x'. The tests run left to right, so nothing after a terminator is read.
  if (Base == 16 && Cursor[0] == '0' && (Cursor[1] == 'x' || Cursor[1] == 'X') && DigitValue(Code(Cursor[2])) < 16) {
    Cursor += 2;
  }
  const T *Digits = Cursor;
  UINTN Value = 0;
  for (UINT32 Digit = DigitValue(Code(*Cursor)); Digit < Base; Digit = DigitValue(Code(*++Cursor))) {
    // Tests for overflow before multiplying. If the maximum were 255 in base 10, Value = 25 would
    // accept digit 5, as (255 - 5) / 10 is 25, but refuse 6, as 249 / 10 is 24.
    if (Value > (MAX_UINTN_VALUE - Digit) / Base) return EFI_UNSUPPORTED;
    Value = Value * Base + Digit;
  }
  // Without digits the end goes back to String itself, before any skipped blanks, so a caller can
  // detect "no number" by comparing pointers.
  if (EndPointer != nullptr) *EndPointer = Cursor == Digits ? String : Cursor;
  *Data = Value;
  return EFI_SUCCESS;
}

// Tries each start position in turn: for "ab" in "aab", position 0 fails at its second character
// and position 1 matches. T carries the constness of String, so one body serves both StrStr
// overloads.
template <class T> T *Find(T *String, const CHAR16 *SearchString) {
  if (String == nullptr || SearchString == nullptr) return nullptr;
  for (T *Start = String;; ++Start) {
    UINTN Index = 0;
    // A terminator in String cannot equal a non-zero search character, so this stops at the end of
    // String.
    while (SearchString[Index] != 0 && Start[Index] == SearchString[Index])
      ++Index;
    if (SearchString[Index] == 0) return Start;
    // Tested after the match, so that an empty SearchString is found even in an empty String.
    if (*Start == 0) return nullptr;
  }
}

} // namespace

UINTN StrLen(const CHAR16 *String) { return BoundedLength(String, MAX_UINTN_VALUE); }
// Null needs its own case: StrLen gives 0 for it, which would otherwise count as one terminator, 2
// bytes.
UINTN StrSize(const CHAR16 *String) { return String == nullptr ? 0 : (StrLen(String) + 1) * sizeof(CHAR16); }
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }
UINTN AsciiStrLen(const CHAR8 *String) { return BoundedLength(String, MAX_UINTN_VALUE); }
UINTN AsciiStrSize(const CHAR8 *String) { return String == nullptr ? 0 : AsciiStrLen(String) + 1; }
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }

EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}
EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length);
}
EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return AppendBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}
EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return AppendBounded(Destination, DestMax, Source, Length);
}
EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}
EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return CopyBounded(Destination, DestMax, Source, Length);
}
EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return AppendBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}
EFI_STATUS AsciiStrnCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return AppendBounded(Destination, DestMax, Source, Length);
}

INTN StrCmp(const CHAR16 *First, const CHAR16 *Second) { return Compare(First, Second, MAX_UINTN_VALUE, false); }
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length) { return Compare(First, Second, Length, false); }
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second) { return Compare(First, Second, MAX_UINTN_VALUE, true); }
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) { return Compare(First, Second, MAX_UINTN_VALUE, false); }
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return Compare(First, Second, Length, false);
}
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second) { return Compare(First, Second, MAX_UINTN_VALUE, true); }

const CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) { return Find(String, SearchString); }
CHAR16 *StrStr(CHAR16 *String, const CHAR16 *SearchString) { return Find(String, SearchString); }

PoolPtr<CHAR16> StrDuplicate(const CHAR16 *String) {
  if (String == nullptr) return PoolPtr<CHAR16>();
  // StrSize counts bytes with the terminator, so the copy is terminated too; the returned PoolPtr
  // owns it.
  return PoolPtr<CHAR16>(static_cast<CHAR16 *>(AllocateCopyPool(StrSize(String), String)));
}

EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  // The public order is source first, but CopyBounded takes the destination first. The differing
  // character types select the converting branch of ConvertChar.
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  return CopyBounded(Destination, DestMax, Source, MAX_UINTN_VALUE);
}

EFI_STATUS StrDecimalToUintnS(const CHAR16 *String, const CHAR16 **EndPointer, UINTN *Data) {
  // Base 10 skips the prefix test, so "0x10" parses as 0 and ends at the 'x'.
  return ParseUintn(String, EndPointer, Data, 10);
}
EFI_STATUS StrHexToUintnS(const CHAR16 *String, const CHAR16 **EndPointer, UINTN *Data) {
  return ParseUintn(String, EndPointer, Data, 16);
}
EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, const CHAR8 **EndPointer, UINTN *Data) {
  return ParseUintn(String, EndPointer, Data, 10);
}
EFI_STATUS AsciiStrHexToUintnS(const CHAR8 *String, const CHAR8 **EndPointer, UINTN *Data) {
  return ParseUintn(String, EndPointer, Data, 16);
}
