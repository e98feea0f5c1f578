/*
 * Formats and counts the run's check results, printing one marker line for each. The two tallies
 * are shared by every caller and only grow, so a summary must read them after the last check.
 */
#include "Checks.h"

#include <stdarg.h>

#include "Markers.h"
#include "kit/Memory.h"
#include "kit/Print.h"

namespace {

UINTN mPassed;
UINTN mFailed;

} // namespace

VOID Check(BOOLEAN Ok, const CHAR16 *Format, ...) {
  UINTN Size = QV_MARKER_CHARS * sizeof(CHAR16);
  // A failed allocation costs only the description: the result is still counted and printed.
  PoolPtr<CHAR16> What(static_cast<CHAR16 *>(AllocatePool(Size)));
  if (What) {
    va_list Marker;
    va_start(Marker, Format);
    UnicodeVSPrint(What.Get(), Size, Format, Marker);
    va_end(Marker);
  }
  if (Ok) {
    ++mPassed;
  } else {
    ++mFailed;
  }
  ::Marker(u"check %s %s", Ok ? u"PASS" : u"FAIL", What ? What.Get() : u"(no text: pool exhausted)");
}

UINTN ChecksPassed() { return mPassed; }
UINTN ChecksFailed() { return mFailed; }
