// Feeds the list steps of the UEFI pass a stored record and random tables of options, platform order
// and bound devices. Input: a flag byte (bit 0: a record is stored), 104 record bytes when it is, an
// option count, 5 bytes per option (number low, number high, flags, device id, twin group and platform
// mask), then the platform order and the bound devices as counts and option indices.
//
// Afterwards: Count <= 25, no number listed twice, Position 1..Count then zeros and nothing beyond
// Count, a read ListEnabled kept (an unreadable list switched on), nothing listed that is neither a
// candidate nor bound, no Excluded option newly listed, network entries last unless the user's order
// stands. And the steady state: once BootOrder follows the list, a second pass over the same machine
// leaves the record exactly as it is.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../drivers/QvCoreBootOrder/OrderSteps.h"
#include "bootlib/OrderRecord.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
};

struct Machine {
  std::vector<ORDER_STEP_OPTION> Options;
  std::vector<UINT16> Platform;
  std::vector<UINT16> Bound;
};

const ORDER_STEP_OPTION *Find(const Machine &M, UINT16 Number) {
  for (const ORDER_STEP_OPTION &Option : M.Options) {
    if (Option.OptionNumber == Number) return &Option;
  }
  return nullptr;
}

bool Contains(const std::vector<UINT16> &Numbers, UINT16 Number) {
  for (UINT16 Each : Numbers) {
    if (Each == Number) return true;
  }
  return false;
}

Machine ReadMachine(Reader &In) {
  Machine M;
  size_t Count = In.Byte() % 48;
  for (size_t Index = 0; Index < Count; ++Index) {
    ORDER_STEP_OPTION Option{};
    // Few distinct numbers, so that listed numbers meet options often.
    Option.OptionNumber = (UINT16)(In.Byte() | ((In.Byte() & 0x1) << 8));
    uint8_t Flags = In.Byte();
    Option.Candidate = (Flags & 1) != 0;
    Option.Network = (Flags & 2) != 0;
    Option.Excluded = (Flags & 4) != 0;
    Option.Bound = (Flags & 8) != 0;
    Option.DeviceId = In.Byte() & 0x3;
    uint8_t Twin = In.Byte();
    Option.Twin = Twin & 0x7;
    Option.PlatformDevices = (UINT32)(Twin >> 3) * 0x01010101u;
    if (Find(M, Option.OptionNumber) != nullptr) continue; // each number once, as the driver gathers them
    M.Options.push_back(Option);
  }
  // Platform entries and bound devices name options, as the pass builds them.
  size_t Platform = In.Byte() % 27;
  for (size_t Index = 0; Index < Platform && !M.Options.empty(); ++Index)
    M.Platform.push_back(M.Options[In.Byte() % M.Options.size()].OptionNumber);
  size_t Bound = In.Byte() % 16;
  for (size_t Index = 0; Index < Bound && !M.Options.empty(); ++Index)
    M.Bound.push_back(M.Options[In.Byte() % M.Options.size()].OptionNumber);
  return M;
}

QV_ORDER_RECORD Run(const Machine &M, const QV_ORDER_RECORD *Stored, ORDER_STEPS_RESULT *Result) {
  ORDER_STEPS_INPUT Input{M.Options.data(),  M.Options.size(), M.Platform.data(),
                          M.Platform.size(), M.Bound.data(),   M.Bound.size()};
  QV_ORDER_RECORD Out;
  std::memset(&Out, 0xA5, sizeof(Out));
  MaintainOrderRecord(&Input, Stored, &Out, Result);
  return Out;
}

void CheckShape(const QV_ORDER_RECORD &Out) {
  Check(Out.Count <= QV_ORDER_MAX_ENTRIES);
  for (UINTN I = 0; I < QV_ORDER_MAX_ENTRIES; ++I) {
    Check(Out.Position[I] == (I < Out.Count ? I + 1 : 0));
    if (I >= Out.Count) Check(Out.Items[I] == 0 && Out.Enabled[I] == 0);
    for (UINTN J = 0; J < I && I < Out.Count; ++J)
      Check(Out.Items[I] != Out.Items[J]);
  }
}

void CheckContents(const Machine &M, const QV_ORDER_RECORD *Stored, const QV_ORDER_RECORD &Out,
                   const ORDER_STEPS_RESULT &Result) {
  Check(Out.ListEnabled == (Stored != nullptr ? Stored->ListEnabled : 1));
  bool SawNetwork = false;
  for (UINTN I = 0; I < Out.Count; ++I) {
    UINT16 Number = Out.Items[I];
    const ORDER_STEP_OPTION *Option = Find(M, Number);
    bool Candidate = Option != nullptr && Option->Candidate;
    Check(Candidate || Contains(M.Bound, Number));
    bool WasListed = Stored != nullptr && !Result.Rebuilt && FindOrderRecordEntry(Stored, Number) >= 0;
    if (Option != nullptr && Option->Excluded) Check(WasListed);
    bool Network = Option != nullptr && Option->Network;
    if (Out.Reordered == 0) Check(Network || !SawNetwork);
    SawNetwork = SawNetwork || Network;
  }
}

// BootOrder as the pass rebuilds it: listed options in list order, then the others as they were.
Machine FollowList(const Machine &M, const QV_ORDER_RECORD &List) {
  Machine Next = M;
  Next.Options.clear();
  for (UINTN I = 0; I < List.Count; ++I) {
    if (const ORDER_STEP_OPTION *Option = Find(M, List.Items[I])) Next.Options.push_back(*Option);
  }
  for (const ORDER_STEP_OPTION &Option : M.Options) {
    if (FindOrderRecordEntry(&List, Option.OptionNumber) < 0) Next.Options.push_back(Option);
  }
  return Next;
}

// A device bound without a candidate keeps its entry where the list has it, which following
// BootOrder moves later; the steady state is only promised when every such entry is a candidate.
bool EveryEntryIsACandidate(const Machine &M) {
  for (const std::vector<UINT16> *Numbers : {&M.Platform, &M.Bound}) {
    for (UINT16 Number : *Numbers) {
      const ORDER_STEP_OPTION *Option = Find(M, Number);
      if (Option == nullptr || !Option->Candidate) return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader In{Data, Size};
  bool HaveRecord = (In.Byte() & 1) != 0;
  QV_ORDER_RECORD Stored{};
  uint8_t Bytes[sizeof(QV_ORDER_RECORD)];
  for (uint8_t &Byte : Bytes)
    Byte = HaveRecord ? In.Byte() : 0;
  // As the driver reads it: a Count above 25 makes the record unreadable.
  bool Readable = HaveRecord && !EFI_ERROR(ValidateOrderRecord(Bytes, sizeof(Bytes), &Stored));
  Machine M = ReadMachine(In);

  ORDER_STEPS_RESULT Result{};
  QV_ORDER_RECORD Out = Run(M, Readable ? &Stored : nullptr, &Result);
  CheckShape(Out);
  CheckContents(M, Readable ? &Stored : nullptr, Out, Result);
  // A record that is Count > 25 is handed over anyway: it must count as unreadable, not be read past.
  if (HaveRecord && !Readable) {
    QV_ORDER_RECORD Raw;
    std::memcpy(&Raw, Bytes, sizeof(Raw));
    ORDER_STEPS_RESULT RawResult{};
    QV_ORDER_RECORD RawOut = Run(M, &Raw, &RawResult);
    Check(RawResult.Rebuilt && std::memcmp(&RawOut, &Out, sizeof(Out)) == 0);
  }

  // An emptied list is rebuilt on the next pass, which clears a Reordered it still carries.
  if (!EveryEntryIsACandidate(M) || Out.Count == 0) return 0;
  Machine Next = FollowList(M, Out);
  ORDER_STEPS_RESULT Again{};
  QV_ORDER_RECORD Steady = Run(Next, &Out, &Again);
  Check(!Again.ReorderingApplied);
  Check(std::memcmp(&Steady, &Out, sizeof(Out)) == 0);
  return 0;
}
