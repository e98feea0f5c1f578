// Formatted text into caller buffers, with the conversions of the EDK2 print library.
//
// Conversions: %s CHAR16 string (in every entry point), %a CHAR8 string, %c CHAR16 passed as int,
// %d %i INT32, %u UINT32, %x %X UINT32 in lower/upper hex, with l (%ld %lu %lx %lX) 64-bit;
// %p a pointer as 16 upper-case hex digits; %g an EFI_GUID * as 8BE4DF61-93CA-11D2-AA0D-00E098032B8C;
// %r an EFI_STATUS as text (StatusText), or as 0x and upper-case hex digits when it has none; %%.
// Flags: '-' left-justify, '0' zero-pad (numbers only), a decimal width or '*' (an int argument;
// negative means left-justified). A null %s or %a prints "<null string>", a null %g "<null guid>".
// An unknown conversion is copied as it stands and consumes no argument. Characters outside
// ASCII print as '?': CHAR16 characters above 0x7F in CHAR8 output, and CHAR8 bytes above 0x7F anywhere.
//
// Every function returns the characters written, terminator excluded. The output is always
// terminated within BufferSize and truncated, never overflowed; a null Buffer or a BufferSize too
// small for the terminator writes nothing and returns 0.
#pragma once

#include <stdarg.h>

#include "uefi/Base.h"
#include "uefi/Status.h"

// BufferSize is in bytes.
UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Marker);
// CHAR16 output from an ASCII format; BufferSize is in bytes.
UINTN UnicodeSPrintAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN UnicodeVSPrintAsciiFormat(CHAR16 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);
UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);

// The text %r prints ("Success", "Not Found", "Warning Stale Data", ...); null for a value without one.
const CHAR8 *StatusText(EFI_STATUS Status);
