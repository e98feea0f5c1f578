// QV_HOST_MACHINE_TABLE: the bound machine as the host variant of lib/arch reaches it.
#include "core/BootControl.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"

namespace qv::host {
namespace {

// Looked up on each call instead of being cached, so the shims follow the current binding. It may
// be null, and the shims that use it check for that.
Machine *Bound() { return BoundPlatform().Hardware; }

UINT32 EFIAPI IoReadShim(UINT16 Port, UINT8 Width) {
  // An odd width gets the same answer as having no machine: all 32 bits set, whatever the width.
  if (Width != 1 && Width != 2 && Width != 4) return 0xFFFFFFFFu;
  return Bound() != nullptr ? Bound()->IoRead(Port, Width) : 0xFFFFFFFFu;
}

VOID EFIAPI IoWriteShim(UINT16 Port, UINT8 Width, UINT32 Value) {
  if (Bound() == nullptr || (Width != 1 && Width != 2 && Width != 4)) return;
  Bound()->IoWrite(Port, Width, Value);
}

UINT64 EFIAPI ReadMsrShim(UINT32 Index) {
  if (Bound() == nullptr) return 0;
  // Uses find because indexing the map would create an entry; an MSR that was never set reads as
  // 0.
  const auto Found = Bound()->Msrs.find(Index);
  return Found != Bound()->Msrs.end() ? Found->second : 0;
}

VOID EFIAPI WriteMsrShim(UINT32 Index, UINT64 Value) {
  if (Bound() != nullptr) Bound()->Msrs[Index] = Value;
}

VOID EFIAPI CpuidShim(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]) {
  if (Registers == nullptr) return;
  if (Bound() == nullptr) {
    Registers[0] = Registers[1] = Registers[2] = Registers[3] = 0;
    return;
  }
  Bound()->Cpuid(Leaf, SubLeaf, Registers);
}

LowMemoryReader mLowMemoryReader = nullptr;
void *mLowMemoryContext = nullptr;

BOOLEAN EFIAPI ReadLowMemoryShim(UINT32 Address, UINT8 *Byte) {
  if (Byte == nullptr || mLowMemoryReader == nullptr) return FALSE;
  return mLowMemoryReader(mLowMemoryContext, Address, Byte) ? TRUE : FALSE;
}

// Ends the boot as hung where real firmware would spin forever.
VOID EFIAPI DeadLoopShim() { EndCurrentBoot({BootEndKind::Hung, 0, "CpuDeadLoop"}); }

LegacyRegionWriter mLegacyWriter = nullptr;
void *mLegacyWriterContext = nullptr;

BOOLEAN EFIAPI WriteLegacyRegionShim(UINT32 Address, const UINT8 *Bytes, UINT32 Length) {
  if (mLegacyWriter == nullptr || Bytes == nullptr || Length == 0) return FALSE;
  return mLegacyWriter(mLegacyWriterContext, Address, Bytes, Length) ? TRUE : FALSE;
}

} // namespace

// Reader and Context are used as a pair. A null Reader makes low memory reads return FALSE, and
// Context must stay valid while the reader is set.
void SetPlatformLowMemory(LowMemoryReader Reader, void *Context) {
  mLowMemoryReader = Reader;
  mLowMemoryContext = Context;
}

QV_HOST_MACHINE_TABLE *PlatformMachineTable() {
  // One static table, refilled on each call: callers share its address, and changes made through
  // it last until the next call. The initialisers are positional and must follow the struct's
  // field order.
  static QV_HOST_MACHINE_TABLE Table;
  Table = {QV_HOST_MACHINE_TABLE::CurrentRevision,
           0,
           IoReadShim,
           IoWriteShim,
           ReadMsrShim,
           WriteMsrShim,
           CpuidShim,
           DeadLoopShim,
           ReadLowMemoryShim,
           WriteLegacyRegionShim};
  return &Table;
}

void SetPlatformLegacyWriter(LegacyRegionWriter Writer, void *Context) {
  mLegacyWriter = Writer;
  mLegacyWriterContext = Context;
}

} // namespace qv::host
