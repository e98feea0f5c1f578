#include "Markers.h"

#include <stdarg.h>

#include "arch/Arch.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"

namespace {

VOID WriteDebugPort(const CHAR16 *Text) {
  for (; *Text != 0; ++Text)
    IoWrite8(QV_DEBUGCON_PORT, *Text < 0x80 ? static_cast<UINT8>(*Text) : '?');
  IoWrite8(QV_DEBUGCON_PORT, '\n');
}

// Text already ends in "\r\n": one call, so that a console copy can tell a marker line by its start.
VOID WriteConsole(const CHAR16 *Text) {
  if (gST == nullptr || gST->ConOut == nullptr) return;
  (void)gST->ConOut->OutputString(gST->ConOut, Text);
}

} // namespace

VOID Marker(const CHAR16 *Format, ...) {
  // From pool rather than the stack: a long line would take a quarter of a small stack.
  UINTN Size = (QV_MARKER_CHARS + 16) * sizeof(CHAR16);
  // Three more characters for the console's line ending.
  PoolPtr<CHAR16> Line(static_cast<CHAR16 *>(AllocatePool(Size + 3 * sizeof(CHAR16))));
  if (!Line) {
    WriteDebugPort(u"qv-ovmf: marker lost (pool exhausted)");
    return;
  }
  UINTN Prefix = UnicodeSPrint(Line.Get(), Size, u"qv-ovmf: ");
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = Prefix + UnicodeVSPrint(Line.Get() + Prefix, Size - Prefix * sizeof(CHAR16), Format, Marker);
  va_end(Marker);
  WriteDebugPort(Line.Get());
  Line.Get()[Length] = u'\r';
  Line.Get()[Length + 1] = u'\n';
  Line.Get()[Length + 2] = 0;
  WriteConsole(Line.Get());
}
