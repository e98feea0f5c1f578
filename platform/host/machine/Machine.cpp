// Port I/O, MSRs and CPUID of the emulated machine.
#include "machine/Machine.h"

#include <algorithm>
#include <cstdio>

#include "core/BootControl.h"
#include "runtime/Rtc.h"

namespace qv::host {
namespace {

constexpr uint8_t kNmiDisable = 0x80;

uint32_t AllOnes(uint8_t Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

bool IsRtcTimeRegister(uint8_t Index) { return Index <= kRtcYear || Index == kRtcCentury; }

struct CpuidDefault {
  uint32_t Leaf;
  std::array<uint32_t, 4> Registers; // EAX, EBX, ECX, EDX
};

// A desktop Intel part: leaf 0 names the vendor ("GenuineIntel" in EBX, EDX, ECX) and tops out at
// leaf 1, whose signature is family 6 model 0x9E; other leaves read as zero.
const CpuidDefault kCpuidDefaults[] = {
    {0, {0x00000001, 0x756E6547, 0x6C65746E, 0x49656E69}},
    {1, {0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF}},
};

} // namespace

Machine::Machine(VirtualClock &Clock) : Clock(Clock) {
  RtcSetDefaults(Cmos);
  RtcSyncNs = Clock.NowNs;
}

uint32_t Machine::ReadCmosData(uint8_t Index) {
  if (IsRtcTimeRegister(Index)) RtcCatchUp(*this);
  const uint8_t Value = Cmos[Index];
  if (Index == kRtcStatusC) Cmos[Index] = 0; // reading status C acknowledges the interrupt flags
  return Value;
}

void Machine::WriteCmosData(uint8_t Index, uint8_t Value) {
  if (Index == kRtcStatusC || Index == kRtcStatusD) return; // read-only flags
  if (IsRtcTimeRegister(Index) || Index == kRtcStatusB) RtcCatchUp(*this);
  const bool Released = Index == kRtcStatusB && (Cmos[Index] & kRtcStatusBSet) && !(Value & kRtcStatusBSet);
  Cmos[Index] = Index == kRtcStatusA ? uint8_t(Value & 0x7F) : Value; // update-in-progress is read-only
  if (Released) RtcSyncNs = Clock.NowNs; // the clock restarts counting where SET let go of it
}

void Machine::LogUnknownPort(uint16_t Port, const char *Access) {
  if (std::find(LoggedPorts.begin(), LoggedPorts.end(), Port) != LoggedPorts.end()) return;
  LoggedPorts.push_back(Port);
  char Line[80];
  std::snprintf(Line, sizeof Line, "machine: %s of unknown I/O port 0x%04X", Access, Port);
  BootLog(Line);
}

uint32_t Machine::IoRead(uint16_t Port, uint8_t Width) {
  switch (Port) {
  case kCmosIndexPort:
    return CmosIndex | (NmiDisabled ? kNmiDisable : 0);
  case kCmosDataPort:
    return ReadCmosData(CmosIndex);
  case kCmosExtIndexPort:
    return CmosExtIndex;
  case kCmosExtDataPort:
    return Cmos[128 + CmosExtIndex];
  case kPmTimerPort: {
    const unsigned __int128 Ticks = (unsigned __int128)Clock.NowNs * kPmTimerHz / 1000000000u;
    return uint32_t(Ticks & 0xFFFFFF) & AllOnes(Width);
  }
  default:
    LogUnknownPort(Port, "read");
    return AllOnes(Width);
  }
}

void Machine::IoWrite(uint16_t Port, uint8_t Width, uint32_t Value) {
  switch (Port) {
  case kCmosIndexPort:
    CmosIndex = Value & 0x7F;
    NmiDisabled = (Value & kNmiDisable) != 0;
    return;
  case kCmosDataPort:
    WriteCmosData(CmosIndex, uint8_t(Value));
    return;
  case kCmosExtIndexPort:
    CmosExtIndex = Value & 0x7F;
    return;
  case kCmosExtDataPort:
    Cmos[128 + CmosExtIndex] = uint8_t(Value);
    return;
  case kPmTimerPort:
    return; // the counter is read-only
  default:
    LogUnknownPort(Port, "write");
  }
}

void Machine::Cpuid(uint32_t Leaf, uint32_t SubLeaf, uint32_t Registers[4]) const {
  std::array<uint32_t, 4> Answer{};
  if (auto Found = CpuidAnswers.find({Leaf, SubLeaf}); Found != CpuidAnswers.end()) {
    Answer = Found->second;
  } else {
    for (const CpuidDefault &Default : kCpuidDefaults) {
      if (Default.Leaf == Leaf) Answer = Default.Registers;
    }
  }
  std::copy(Answer.begin(), Answer.end(), Registers);
}

void Machine::BeginBoot() {
  SmmLog.clear();
  LoggedPorts.clear();
  RtcCatchUp(*this);
}

} // namespace qv::host
