/*
 * Maps each way a boot can end to a fixed lower-case word; the switch has no default, and a value
 * outside the enumerators gives "unknown".
 */
#include "core/BootControl.h"

namespace qv::host {

const char *BootEndKindName(BootEndKind Kind) {
  switch (Kind) {
  case BootEndKind::Returned:
    return "returned";
  case BootEndKind::ResetCold:
    return "cold";
  case BootEndKind::ResetWarm:
    return "warm";
  case BootEndKind::ResetShutdown:
    return "shutdown";
  case BootEndKind::ResetPlatformSpecific:
    return "platform";
  case BootEndKind::Watchdog:
    return "watchdog";
  case BootEndKind::Hung:
    return "hung";
  }
  return "unknown";
}

} // namespace qv::host
