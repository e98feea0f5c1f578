#include "Trace.h"

#include <stdarg.h>

#include "PlatformTrace.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"

namespace {

QV_PLATFORM_TRACE_PROTOCOL *mTrace;

// The console line: "qv-event: NAME DETAIL\r\n", or "qv-event: NAME\r\n" for an empty detail. A line
// that does not fit the pool is dropped: the console is only the fallback.
VOID WriteConsoleLine(const CHAR8 *Name, const CHAR16 *Detail) {
  if (gST == nullptr || gST->ConOut == nullptr) return;
  UINTN Chars = AsciiStrLen(Name) + StrLen(Detail) + 16;
  PoolPtr<CHAR16> Line(static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16))));
  if (!Line) return;
  const CHAR16 *Format = Detail[0] == 0 ? u"qv-event: %a\r\n" : u"qv-event: %a %s\r\n";
  UnicodeSPrint(Line.Get(), Chars * sizeof(CHAR16), Format, Name, Detail);
  (void)gST->ConOut->OutputString(gST->ConOut, Line.Get());
}

} // namespace

VOID TraceConnect() { (void)LocateProtocol(&mTrace); }

VOID Trace(const CHAR8 *Name, const CHAR16 *Detail) {
  const CHAR16 *Text = Detail != nullptr ? Detail : u"";
  if (mTrace != nullptr) {
    mTrace->Record(Name, Text);
    return;
  }
  WriteConsoleLine(Name, Text);
}

VOID TraceFormat(const CHAR8 *Name, const CHAR16 *Format, ...) {
  CHAR16 Detail[QV_TRACE_DETAIL_CHARS + 1];
  va_list Marker;
  va_start(Marker, Format);
  UnicodeVSPrint(Detail, sizeof(Detail), Format, Marker);
  va_end(Marker);
  Trace(Name, Detail);
}
