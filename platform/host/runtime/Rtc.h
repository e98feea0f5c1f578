// The MC146818 real-time clock as it lives in the machine's CMOS: time registers 0x00-0x09, status
// registers 0x0A-0x0D and the century byte at 0x32 (where the ACPI FADT of PC platforms points). The
// registers tick with the virtual clock; they are only brought up to date when someone looks, which
// gives the same answers as a clock that ticks on its own.
#pragma once

#include <array>
#include <cstdint>

#include "machine/Machine.h"
#include "uefi/SystemTable.h"

namespace qv::host {

constexpr uint8_t kRtcSeconds = 0x00, kRtcMinutes = 0x02, kRtcHours = 0x04, kRtcDayOfWeek = 0x06, kRtcDayOfMonth = 0x07,
                  kRtcMonth = 0x08, kRtcYear = 0x09;
constexpr uint8_t kRtcStatusA = 0x0A, kRtcStatusB = 0x0B, kRtcStatusC = 0x0C, kRtcStatusD = 0x0D;
constexpr uint8_t kRtcCentury = 0x32;
constexpr uint8_t kRtcStatusBSet = 0x80, kRtcStatusB24Hour = 0x02, kRtcStatusBBinary = 0x04;

// Registers of a freshly powered RTC: 2024-01-01 00:00:00, BCD, 24-hour, 32.768 kHz time base.
void RtcSetDefaults(std::array<uint8_t, 256> &Cmos);

// Moves the time registers forward by the whole seconds the virtual clock advanced since the last
// update (none while status B's SET bit holds the clock, or when the clock was reset to an earlier time).
void RtcCatchUp(Machine &M);
// The CMOS bytes as RtcCatchUp would leave them, without changing M (for saving a const machine).
std::array<uint8_t, 256> RtcCurrentCmos(const Machine &M);

// The time the registers show now, in the encoding status B selects. False when they hold no valid
// date (garbage written to CMOS).
bool RtcGetTime(Machine &M, EFI_TIME &Time);
void RtcSetTime(Machine &M, const EFI_TIME &Time); // Time must satisfy RtcTimeIsValid

// The field ranges SetTime accepts: year 1900-9999, real calendar days, TimeZone -1440..1440 minutes
// or unspecified, only the two Daylight flags.
bool RtcTimeIsValid(const EFI_TIME &Time);

} // namespace qv::host
