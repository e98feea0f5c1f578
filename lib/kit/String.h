// Bounded CHAR16 and ASCII strings. Sizes of destinations are in characters, terminator included
// (the "S" convention); there is no unbounded copy or concatenation on purpose.
#pragma once

#include "kit/Memory.h"
#include "uefi/Base.h"
#include "uefi/Status.h"

// ---- Lengths
// Characters before the terminator of a string known to be terminated; 0 for null.
UINTN StrLen(const CHAR16 *String);
// Bytes of a terminated string including its terminator; 0 for null.
UINTN StrSize(const CHAR16 *String);
// Characters before the terminator, at most MaxSize; 0 for null or MaxSize 0; MaxSize when unterminated.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

// ---- Copy and concatenation
// Copies Source into Destination, which holds DestMax characters.
//   EFI_SUCCESS            copied and terminated.
//   EFI_INVALID_PARAMETER  Destination or Source null, or DestMax 0; nothing written.
//   EFI_BUFFER_TOO_SMALL   Source and its terminator need more than DestMax; Destination becomes "".
//   EFI_ACCESS_DENIED      Source overlaps Destination; Destination becomes "".
[[nodiscard]] EFI_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// As StrCpyS, copying at most Length characters of Source.
[[nodiscard]] EFI_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
// Appends Source to the string in Destination, which holds DestMax characters.
//   EFI_SUCCESS            appended and terminated.
//   EFI_INVALID_PARAMETER  Destination or Source null, or DestMax 0; nothing written.
//   EFI_BAD_BUFFER_SIZE    Destination has no terminator within DestMax; nothing written.
//   EFI_BUFFER_TOO_SMALL   the result would need more than DestMax; Destination unchanged.
//   EFI_ACCESS_DENIED      Source overlaps Destination; Destination unchanged.
[[nodiscard]] EFI_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
// As StrCatS, appending at most Length characters of Source.
[[nodiscard]] EFI_STATUS StrnCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);

[[nodiscard]] EFI_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
[[nodiscard]] EFI_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
[[nodiscard]] EFI_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
[[nodiscard]] EFI_STATUS AsciiStrnCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);

// ---- Comparison
// Negative, zero or positive as First sorts below, equal to or above Second, by character value.
// A null string compares as "".
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second);
// As StrCmp over at most Length characters.
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length);
// As StrCmp with a-z folded to A-Z; characters outside ASCII compare by value.
INTN StriCmp(const CHAR16 *First, const CHAR16 *Second);
INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second);

// ---- Search and duplication
// The first occurrence of SearchString in String; String itself for ""; null when absent or either is null.
const CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);
CHAR16 *StrStr(CHAR16 *String, const CHAR16 *SearchString);
// A pool copy of String; empty owner when String is null or the pool is exhausted.
PoolPtr<CHAR16> StrDuplicate(const CHAR16 *String);

// ---- Conversion between widths
// Widens Source into Destination (DestMax characters); bytes above 0x7F become '?'.
//   EFI_SUCCESS            converted and terminated.
//   EFI_INVALID_PARAMETER  Source or Destination null, or DestMax 0; nothing written.
//   EFI_BUFFER_TOO_SMALL   Source and its terminator need more than DestMax; Destination becomes "".
//   EFI_ACCESS_DENIED      Source overlaps Destination; Destination becomes "".
[[nodiscard]] EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);
// Narrows Source into Destination (DestMax characters); characters above 0x7F become '?'.
// Returns as AsciiStrToUnicodeStrS.
[[nodiscard]] EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

// ---- Numbers
// Parses decimal digits after leading spaces and tabs. EndPointer (optional) receives the first
// character not parsed; with no digit at all, Data is 0 and EndPointer is String.
//   EFI_SUCCESS            *Data (and *EndPointer) written.
//   EFI_INVALID_PARAMETER  String or Data null.
//   EFI_UNSUPPORTED        the value does not fit a UINTN; nothing written.
[[nodiscard]] EFI_STATUS StrDecimalToUintnS(const CHAR16 *String, const CHAR16 **EndPointer, UINTN *Data);
// As StrDecimalToUintnS for hexadecimal digits, with an optional 0x or 0X prefix.
[[nodiscard]] EFI_STATUS StrHexToUintnS(const CHAR16 *String, const CHAR16 **EndPointer, UINTN *Data);
[[nodiscard]] EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, const CHAR8 **EndPointer, UINTN *Data);
[[nodiscard]] EFI_STATUS AsciiStrHexToUintnS(const CHAR8 *String, const CHAR8 **EndPointer, UINTN *Data);
