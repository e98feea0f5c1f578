// The emulated machine below the firmware: RTC CMOS (both banks), the ACPI PM timer, MSRs, CPUID, and
// the SMM handlers that answer SMM Communication. One Machine lives across the boots of a run; its
// CMOS is persisted in the state directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/VirtualClock.h"
#include "uefi/Guid.h"

namespace qv::host {

constexpr uint16_t kCmosIndexPort = 0x70, kCmosDataPort = 0x71;       // standard bank, bytes 0..127
constexpr uint16_t kCmosExtIndexPort = 0x72, kCmosExtDataPort = 0x73; // extended bank, bytes 128..255 as 0..127 there
constexpr uint16_t kPmTimerPort = 0x1808;                             // 3.579545 MHz, 24 bits
constexpr uint64_t kPmTimerHz = 3579545;

// The shapes of SMM message the machine tells apart: the SMM call routine's buffer (a message of
// sizeof(QV_SMM_CALL_MESSAGE) pointing at a payload copy in the communication region), the disk map
// message (its handler's GUID and a DISK_MAP_SMM_BODY pointing at the text), and anything else.
enum class SmmForm { Raw, Call, DiskMap };
const char *SmmFormName(SmmForm Form); // "raw", "call", "disk_map"

struct SmmMessage {
  EFI_GUID HandlerGuid{};
  SmmForm Form = SmmForm::Raw;
  std::optional<uint32_t> Function; // the call's function or the disk map's kind; none for raw
  // As the caller sent it: raw, the bytes after the communicate header; call, the payload copy; disk
  // map, the text. Empty when the copy lies outside the communication region.
  std::vector<uint8_t> Payload;
  std::vector<uint8_t> Answer; // the payload as the handler left it
  // What the caller reads: the message's Status field after the handler for call and disk map (the
  // preset stays when no handler ran), what Communicate returned for raw.
  uint64_t Status = 0;
};

// What a scenario registers for one SMM handler GUID. The answer overwrites the start of the payload
// (or all of it when Replace): the raw message, or the call's payload copy. Communicate returns Status;
// a call or disk map message also gets Result in its Status field and, for a call, Size in PayloadSize.
struct SmmHandler {
  std::vector<uint8_t> Answer;
  bool Replace = false;
  uint64_t Status = 0;
  // Optional: code instead of a fixed answer (tests); gets the payload in place (the raw message, or
  // the call's payload copy) and returns Communicate's status for raw, the message's Result otherwise.
  std::function<uint64_t(std::vector<uint8_t> &Payload)> Handle;
  uint64_t Result = 0;
  // The call's PayloadSize after the handler; by default the payload's length after the answer, which
  // only Replace or Handle can change.
  std::optional<uint32_t> Size;
};

// One message as the host Communicate decoded it from the caller's buffer; the handler answers in it.
struct SmmExchange {
  EFI_GUID Guid{};
  SmmForm Form = SmmForm::Raw;
  std::optional<uint32_t> Function;
  std::vector<uint8_t> Payload; // in: as sent (see SmmMessage); out: as the handler left it
  uint64_t Result = 0;          // call and disk map: in, the message's preset Status; out, the handler's
  uint32_t PayloadSize = 0;     // call: in, as sent; out, what the handler reports
};

// Pages of one memory type (EFI_MEMORY_TYPE).
struct MemoryTypePages {
  uint32_t Type = 0;
  uint32_t Pages = 0;
  bool operator==(const MemoryTypePages &) const = default;
};

class Machine {
public:
  explicit Machine(VirtualClock &Clock);

  // CMOS as 256 bytes: the standard bank at 0..127, the extended bank at 128..255.
  std::array<uint8_t, 256> Cmos{};
  bool LoadCmos(const std::string &Path, std::string &Error);       // missing file = defaults
  bool SaveCmos(const std::string &Path, std::string &Error) const; // atomic

  uint32_t IoRead(uint16_t Port, uint8_t Width);
  void IoWrite(uint16_t Port, uint8_t Width, uint32_t Value);
  std::map<uint32_t, uint64_t> Msrs;
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> CpuidAnswers;
  void Cpuid(uint32_t Leaf, uint32_t SubLeaf, uint32_t Registers[4]) const;

  std::map<std::string, SmmHandler> SmmHandlers; // key: GUID text in registry format, upper case
  // Runs the handler registered for the exchange's GUID over it, records the message and returns what
  // Communicate returns. EFI_NOT_FOUND, with the exchange untouched, when no handler is registered
  // (recorded as well).
  uint64_t SmmCommunicate(SmmExchange &Exchange);
  std::vector<SmmMessage> SmmLog; // this boot's messages; cleared by BeginBoot
  // Descriptors of the PI SMM communication region table the next boot publishes; 0 publishes none.
  uint32_t SmmRegionDescriptors = 32;
  // The memory-type bins PEI hands on in a GUID HOB when the store holds none from an earlier boot
  // (nothing: no such HOB), and what this boot uses of each type, published as a configuration
  // table (nothing: no table).
  std::optional<std::vector<MemoryTypePages>> MemoryTypeBins;
  std::optional<std::vector<MemoryTypePages>> MemoryTypeUse;

  void BeginBoot();

  VirtualClock &Clock;

  // The RTC keeps its time in Cmos[0x00..0x09] (and the century at 0x32); RtcSyncNs is the virtual
  // time those registers were last brought up to. TimeZone and Daylight of SetTime have no RTC
  // register, so they live here and in the CMOS file.
  uint64_t RtcSyncNs = 0;
  int16_t RtcTimeZone = 0x07FF; // EFI_UNSPECIFIED_TIMEZONE
  uint8_t RtcDaylight = 0;

private:
  uint32_t ReadCmosData(uint8_t Index);
  void WriteCmosData(uint8_t Index, uint8_t Value);
  void LogUnknownPort(uint16_t Port, const char *Access);

  uint8_t CmosIndex = 0, CmosExtIndex = 0;
  bool NmiDisabled = false;
  std::vector<uint16_t> LoggedPorts; // unknown ports already reported this boot
};

} // namespace qv::host
