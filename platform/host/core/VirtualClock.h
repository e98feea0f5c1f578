// The emulated machine's time. Nothing in a boot reads the host clock: timers, Stall, the watchdog,
// the PM timer and GetTime all follow this clock, so a run is the same every time.
#pragma once

#include <cstdint>

namespace qv::host {

struct VirtualClock {
  uint64_t NowNs = 0;
  uint64_t NowUs() const { return NowNs / 1000; }
};

} // namespace qv::host
