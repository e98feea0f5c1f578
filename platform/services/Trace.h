// Where the stand-in reports what it was asked and what it did: the platform's trace protocol when
// there is one (qvsim), else one "qv-event: NAME DETAIL" line on the console (real firmware).
#pragma once

#include "uefi/Uefi.h"

// The longest device path a record prints; a caller's path that runs on past it counts as malformed.
constexpr UINTN QV_TRACE_PATH_MAX_SIZE = 0x10000;

// Details longer than this many characters are cut (a formatted detail; Trace takes any length).
constexpr UINTN QV_TRACE_DETAIL_CHARS = 192;

// Looks for the trace protocol once, at entry; without it every record goes to ConOut.
VOID TraceConnect();
// Records Name with Detail (null counts as empty).
VOID Trace(const CHAR8 *Name, const CHAR16 *Detail);
// Records Name with a detail formatted as UnicodeSPrint does.
VOID TraceFormat(const CHAR8 *Name, const CHAR16 *Format, ...);
// Records Name with Prefix, the text of Path and Suffix run together. Path is not trusted: a null
// one prints "(null)", one that is malformed within QV_TRACE_PATH_MAX_SIZE "(malformed)".
VOID TracePath(const CHAR8 *Name, const CHAR16 *Prefix, const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Suffix);
