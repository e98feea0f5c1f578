/*
 * Turns each event into a name and a detail text and sends the pair to one of two sinks.
 * TraceFormat builds the detail on the stack and TracePath in pool; both end in Trace, which picks
 * the protocol found by TraceConnect or else the console. The shared mTrace is null until then, so
 * earlier records go to the console.
 */
#include "Trace.h"

#include <stdarg.h>

#include "PlatformTrace.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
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
  // The fixed text needs 14 characters: 10 for "qv-event: ", one space, two for the line end and
  // the terminator; 16 leaves two spare.
  UINTN Chars = AsciiStrLen(Name) + StrLen(Detail) + 16;
  PoolPtr<CHAR16> Line(static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16))));
  if (!Line) return;
  const CHAR16 *Format = Detail[0] == 0 ? u"qv-event: %a\r\n" : u"qv-event: %a %s\r\n";
  UnicodeSPrint(Line.Get(), Chars * sizeof(CHAR16), Format, Name, Detail);
  (void)gST->ConOut->OutputString(gST->ConOut, Line.Get());
}

// The text of an untrusted path in pool, or null for the placeholders.
PoolPtr<CHAR16> PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return {};
  // Measured under a limit first, so the conversion gets a known size instead of trusting the
  // path's own end.
  UINTN Size = GetDevicePathSizeBounded(Path, QV_TRACE_PATH_MAX_SIZE);
  if (Size == 0) return {};
  return PoolPtr<CHAR16>(ConvertDevicePathBytesToText(Path, Size, FALSE, FALSE));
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
  // 192 characters plus the terminator, 386 bytes; formatting here needs no pool.
  CHAR16 Detail[QV_TRACE_DETAIL_CHARS + 1];
  va_list Marker;
  va_start(Marker, Format);
  UnicodeVSPrint(Detail, sizeof(Detail), Format, Marker);
  va_end(Marker);
  Trace(Name, Detail);
}

VOID TracePath(const CHAR8 *Name, const CHAR16 *Prefix, const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Suffix) {
  PoolPtr<CHAR16> Text = PathText(Path);
  const CHAR16 *Shown = Text ? Text.Get() : Path == nullptr ? u"(null)" : u"(malformed)";
  UINTN Chars = StrLen(Prefix) + StrLen(Shown) + StrLen(Suffix) + 1;
  PoolPtr<CHAR16> Detail(static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16))));
  if (!Detail) {
    // A literal, so the event is still recorded when the pool is exhausted.
    Trace(Name, u"(no pool for the detail)");
    return;
  }
  UnicodeSPrint(Detail.Get(), Chars * sizeof(CHAR16), u"%s%s%s", Prefix, Shown, Suffix);
  Trace(Name, Detail.Get());
}
