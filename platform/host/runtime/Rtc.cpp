/*
 * Keeps a calendar clock in CMOS register bytes and moves it on demand. M.RtcSyncNs is the virtual
 * time the registers stand for. A catch-up turns the gap to M.Clock.NowNs into whole seconds,
 * decodes the registers into a CivilTime, adds the seconds on a linear count and encodes the
 * result again. The rest of the gap, below one second, comes out as Nanosecond in EFI_TIME. Status
 * B selects the encoding in both directions, so it must be in place before a time is written.
 */
#include "runtime/Rtc.h"

namespace qv::host {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

struct CivilTime {
  int64_t Year;
  unsigned Month, Day, Hour, Minute, Second;
};

bool IsLeap(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12 because it indexes kDays directly; callers test the month first.
unsigned DaysInMonth(int64_t Year, unsigned Month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's algorithms).
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  // Years are counted from March, which puts the leap day at the end of the year: January and
  // February belong to the year before.
  Year -= Month <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 lands in
  // era -1 as year 399 of it.
  const int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const unsigned YearOfEra = unsigned(Year - Era * 400);
  const unsigned DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4, year
  // 369 and day 306, so 584388 + 135080 - 719468 = 0.
  return Era * 146097 + int64_t(DayOfEra) - 719468;
}

CivilTime CivilFromSeconds(int64_t Seconds) {
  int64_t Days = Seconds / 86400;
  int64_t Rest = Seconds % 86400;
  // Seconds before 1970 leave a negative remainder; borrowing a day turns -1 into day -1,
  // 23:59:59.
  if (Rest < 0) {
    Rest += 86400;
    --Days;
  }
  Days += 719468;
  const int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const unsigned DayOfEra = unsigned(Days - Era * 146097);
  // The leap days are taken out before dividing by 365. The last day of an era, 146096, gives
  // (146096 - 100 + 4 - 1) / 365 = 399 and does not spill into year 400.
  const unsigned YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // Index 0 is March. Day 306 gives 1532 / 153 = 10, which becomes January, day 1.
  const unsigned MonthIndex = (5 * DayOfYear + 2) / 153;
  const unsigned Day = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  const unsigned Month = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  const int64_t Year = int64_t(YearOfEra) + Era * 400 + (Month <= 2);
  return {Year, Month, Day, unsigned(Rest / 3600), unsigned(Rest / 60 % 60), unsigned(Rest % 60)};
}

int64_t SecondsFromCivil(const CivilTime &T) {
  return DaysFromCivil(T.Year, T.Month, T.Day) * 86400 + T.Hour * 3600 + T.Minute * 60 + T.Second;
}

// One register value in the encoding status B selects; -1 when a BCD nibble is out of range.
int Decode(uint8_t Raw, bool Binary) {
  if (Binary) return Raw;
  if ((Raw & 0x0F) > 9 || (Raw >> 4) > 9) return -1;
  return (Raw >> 4) * 10 + (Raw & 0x0F);
}

uint8_t Encode(unsigned Value, bool Binary) {
  return Binary ? uint8_t(Value) : uint8_t((Value / 10) << 4 | Value % 10);
}

// In 12-hour mode bit 7 of the hours register is PM and the hours run 12, 1, ..., 11.
int DecodeHour(uint8_t Raw, uint8_t StatusB) {
  const bool Binary = StatusB & kRtcStatusBBinary;
  if (StatusB & kRtcStatusB24Hour) return Decode(Raw, Binary);
  const int Hour12 = Decode(Raw & 0x7F, Binary);
  if (Hour12 < 1 || Hour12 > 12) return -1;
  // Hour 12 wraps to 0 before the PM offset is added: BCD 0x12 is midnight, 0x92 is noon and 0x81
  // is 13.
  return Hour12 % 12 + ((Raw & 0x80) ? 12 : 0);
}

uint8_t EncodeHour(unsigned Hour, uint8_t StatusB) {
  const bool Binary = StatusB & kRtcStatusBBinary;
  if (StatusB & kRtcStatusB24Hour) return Encode(Hour, Binary);
  const unsigned Hour12 = Hour % 12 == 0 ? 12 : Hour % 12;
  return uint8_t(Encode(Hour12, Binary) | (Hour >= 12 ? 0x80 : 0));
}

bool ReadCivil(const std::array<uint8_t, 256> &Cmos, CivilTime &T) {
  const uint8_t StatusB = Cmos[kRtcStatusB];
  const bool Binary = StatusB & kRtcStatusBBinary;
  const int Fields[] = {Decode(Cmos[kRtcCentury], Binary),    Decode(Cmos[kRtcYear], Binary),
                        Decode(Cmos[kRtcMonth], Binary),      Decode(Cmos[kRtcDayOfMonth], Binary),
                        DecodeHour(Cmos[kRtcHours], StatusB), Decode(Cmos[kRtcMinutes], Binary),
                        Decode(Cmos[kRtcSeconds], Binary)};
  for (int Field : Fields) {
    if (Field < 0) return false;
  }
  T = {Fields[0] * 100 + Fields[1], unsigned(Fields[2]), unsigned(Fields[3]),
       unsigned(Fields[4]),         unsigned(Fields[5]), unsigned(Fields[6])};
  // The month range is tested before DaysInMonth uses it as an index.
  if (T.Year > 9999 || T.Month < 1 || T.Month > 12 || T.Day < 1 || T.Day > DaysInMonth(T.Year, T.Month)) return false;
  return T.Hour < 24 && T.Minute < 60 && T.Second < 60;
}

void WriteCivil(std::array<uint8_t, 256> &Cmos, const CivilTime &T) {
  const uint8_t StatusB = Cmos[kRtcStatusB];
  const bool Binary = StatusB & kRtcStatusBBinary;
  Cmos[kRtcSeconds] = Encode(T.Second, Binary);
  Cmos[kRtcMinutes] = Encode(T.Minute, Binary);
  Cmos[kRtcHours] = EncodeHour(T.Hour, StatusB);
  const int64_t Days = DaysFromCivil(T.Year, T.Month, T.Day);
  // Adding 11 keeps the value positive for days before 1970; day 0 gives 11 % 7 + 1 = 5.
  Cmos[kRtcDayOfWeek] = Encode(unsigned(((Days % 7) + 11) % 7 + 1), Binary); // 1 = Sunday; 1970-01-01 was a Thursday
  Cmos[kRtcDayOfMonth] = Encode(T.Day, Binary);
  Cmos[kRtcMonth] = Encode(T.Month, Binary);
  Cmos[kRtcYear] = Encode(unsigned(T.Year % 100), Binary);
  Cmos[kRtcCentury] = Encode(unsigned(T.Year / 100), Binary);
}

// Whole seconds the registers are behind the virtual clock; none while SET holds the clock or when
// the clock was reset to an earlier time.
uint64_t SecondsBehind(const Machine &M) {
  const uint64_t Now = M.Clock.NowNs;
  if (Now < M.RtcSyncNs || (M.Cmos[kRtcStatusB] & kRtcStatusBSet) != 0) return 0;
  return (Now - M.RtcSyncNs) / kNsPerSecond;
}

void Advance(std::array<uint8_t, 256> &Cmos, uint64_t Seconds) {
  CivilTime T;
  if (Seconds == 0 || !ReadCivil(Cmos, T)) return; // a clock holding garbage does not tick
  // Going through a seconds count carries through all fields at once: 2024-02-28 23:59:59 plus one
  // second becomes 2024-02-29 00:00:00.
  WriteCivil(Cmos, CivilFromSeconds(SecondsFromCivil(T) + int64_t(Seconds)));
}

} // namespace

void RtcSetDefaults(std::array<uint8_t, 256> &Cmos) {
  Cmos[kRtcStatusA] = 0x26;
  // Set before WriteCivil, which reads status B to choose the encoding.
  Cmos[kRtcStatusB] = kRtcStatusB24Hour;
  Cmos[kRtcStatusC] = 0x00;
  Cmos[kRtcStatusD] = 0x80; // valid RAM and time
  WriteCivil(Cmos, {2024, 1, 1, 0, 0, 0});
}

void RtcCatchUp(Machine &M) {
  const uint64_t Now = M.Clock.NowNs;
  if (Now < M.RtcSyncNs || (M.Cmos[kRtcStatusB] & kRtcStatusBSet) != 0) {
    // Dropping the gap here keeps held time from being added once SET is cleared. The SET bit as
    // it stands now decides for the whole gap, so a catch-up belongs before a change of status B.
    M.RtcSyncNs = Now;
    return;
  }
  const uint64_t Seconds = SecondsBehind(M);
  // Moves on by whole seconds so the fraction is kept: synced at 1.2 s and read at 3.9 s, the
  // registers gain 2 s and the sync point becomes 3.2 s.
  M.RtcSyncNs += Seconds * kNsPerSecond;
  Advance(M.Cmos, Seconds);
}

std::array<uint8_t, 256> RtcCurrentCmos(const Machine &M) {
  std::array<uint8_t, 256> Cmos = M.Cmos;
  // M.RtcSyncNs stays where it was, so pairing the returned bytes with it would count these
  // seconds twice.
  Advance(Cmos, SecondsBehind(M));
  return Cmos;
}

bool RtcGetTime(Machine &M, EFI_TIME &Time) {
  RtcCatchUp(M);
  CivilTime T;
  if (!ReadCivil(M.Cmos, T) || T.Year < 1900) return false;
  Time = {};
  Time.Year = uint16_t(T.Year);
  Time.Month = uint8_t(T.Month);
  Time.Day = uint8_t(T.Day);
  Time.Hour = uint8_t(T.Hour);
  Time.Minute = uint8_t(T.Minute);
  Time.Second = uint8_t(T.Second);
  // After the catch-up this is below one second, or 0 while SET holds the clock.
  Time.Nanosecond = uint32_t(M.Clock.NowNs - M.RtcSyncNs);
  Time.TimeZone = M.RtcTimeZone;
  Time.Daylight = M.RtcDaylight;
  return true;
}

void RtcSetTime(Machine &M, const EFI_TIME &Time) {
  WriteCivil(M.Cmos, {Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second});
  // Restarts the current second at this moment; Time.Nanosecond is not kept.
  M.RtcSyncNs = M.Clock.NowNs;
  M.RtcTimeZone = Time.TimeZone;
  M.RtcDaylight = Time.Daylight;
}

bool RtcTimeIsValid(const EFI_TIME &Time) {
  constexpr uint8_t kDaylightFlags = 0x03; // EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) return false;
  if (Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month)) return false;
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond > 999999999) return false;
  // The unspecified value lies outside the minute range, so it is let through separately.
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (Time.TimeZone < -1440 || Time.TimeZone > 1440)) return false;
  return (Time.Daylight & ~kDaylightFlags) == 0;
}

} // namespace qv::host
