// The CMOS state file. Layout, little-endian: magic "QVCMOS01" (8), u32 CRC-32 of the payload,
// payload: the 256 CMOS bytes, i16 RTC time zone, u8 RTC daylight flags, u8 zero.
#include <cstring>

#include "machine/Machine.h"
#include "runtime/AtomicFile.h"
#include "runtime/Crc32.h"
#include "runtime/LittleEndian.h"
#include "runtime/Rtc.h"

namespace qv::host {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'C', 'M', 'O', 'S', '0', '1'};
constexpr size_t kPayloadSize = 256 + 4;
constexpr size_t kFileSize = 8 + 4 + kPayloadSize;

// The size test comes first because the later ones read at fixed offsets: the CRC at 8 and the
// payload from 12 to the end of the 272 bytes.
std::string CheckFile(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() != kFileSize) {
    return std::to_string(Bytes.size()) + " bytes instead of " + std::to_string(kFileSize);
  }
  if (std::memcmp(Bytes.data(), kMagic, sizeof kMagic) != 0) return "bad magic";
  if (ComputeCrc32(Bytes.data() + 12, kPayloadSize) != LoadLe32(Bytes.data() + 8)) return "CRC mismatch";
  return "";
}

} // namespace

bool Machine::LoadCmos(const std::string &Path, std::string &Error) {
  std::vector<uint8_t> Bytes;
  switch (ReadWholeFile(Path, Bytes, Error)) {
  case FileRead::Failed:
    Error = "CMOS state " + Path + " cannot be read: " + Error;
    return false;
  case FileRead::Missing:
    // A missing file is a normal first start. The RTC fields are reset along with the bytes, so
    // nothing the machine held before survives.
    Cmos = {};
    RtcSetDefaults(Cmos);
    RtcTimeZone = EFI_UNSPECIFIED_TIMEZONE;
    RtcDaylight = 0;
    RtcSyncNs = Clock.NowNs;
    return true;
  case FileRead::Read:
    break;
  }
  // Checked before the first assignment, so a corrupt file is an error that leaves the machine's
  // state as it was.
  if (const std::string Reason = CheckFile(Bytes); !Reason.empty()) {
    Error = "CMOS state " + Path + " is corrupt: " + Reason;
    return false;
  }
  const uint8_t *Payload = Bytes.data() + 12;
  std::memcpy(Cmos.data(), Payload, 256);
  // The cast brings the sign back: a zone of -60 is stored as 0xFFC4.
  RtcTimeZone = int16_t(LoadLe16(Payload + 256));
  RtcDaylight = Payload[258];
  RtcSyncNs = Clock.NowNs; // the clock stood still while the machine was off
  return true;
}

bool Machine::SaveCmos(const std::string &Path, std::string &Error) const {
  // Cmos holds the time only as of RtcSyncNs, and this method is const, so the bytes to save come
  // as a separate copy.
  const std::array<uint8_t, 256> Current = RtcCurrentCmos(*this);
  std::vector<uint8_t> Payload(Current.begin(), Current.end());
  AppendLe16(Payload, uint16_t(RtcTimeZone));
  Payload.push_back(RtcDaylight);
  // Brings the payload to the 260 bytes CheckFile expects; loading does not look at it.
  Payload.push_back(0);
  std::vector<uint8_t> Bytes(kMagic, kMagic + sizeof kMagic);
  AppendLe32(Bytes, ComputeCrc32(Payload.data(), Payload.size()));
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return WriteFileAtomically(Path, Bytes, {}, Error);
}

} // namespace qv::host
