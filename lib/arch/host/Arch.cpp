// Host variant: every access goes to the emulated machine's table, found in the configuration table of
// the image's system table.
#include "arch/Arch.h"
#include "arch/HostMachine.h"
#include "arch/RealModeString.h"
#include "kit/Globals.h"

namespace {

// Null until the table is found. A failed search is not remembered, so a later call searches
// again.
QV_HOST_MACHINE_TABLE *mMachine;

QV_HOST_MACHINE_TABLE *Machine() {
  // Also covers a call made before the system table is cached: the null result sends callers to
  // their fallbacks instead of through a null gST.
  if (mMachine != nullptr || gST == nullptr) {
    return mMachine;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; ++Index) {
    if (gST->ConfigurationTable[Index].VendorGuid == QV_HOST_MACHINE_TABLE::Guid) {
      mMachine = static_cast<QV_HOST_MACHINE_TABLE *>(gST->ConfigurationTable[Index].VendorTable);
      break;
    }
  }
  return mMachine;
}

// Width is in bytes: 1, 2 or 4.
UINT32 Read(UINT16 Port, UINT8 Width) {
  QV_HOST_MACHINE_TABLE *M = Machine();
  // A floating bus reads as all ones, as on real hardware with nothing decoding the port.
  return M != nullptr ? M->IoRead(Port, Width) : 0xFFFFFFFFu;
}

VOID Write(UINT16 Port, UINT8 Width, UINT32 Value) {
  QV_HOST_MACHINE_TABLE *M = Machine();
  if (M != nullptr) {
    M->IoWrite(Port, Width, Value);
  }
}

} // namespace

// The narrowing cast keeps the low bits, so with no machine the all-ones value becomes 0xFF here
// and 0xFFFF in the 16-bit read.
UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(Read(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(Read(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return Read(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Write(Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { Write(Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { Write(Port, 4, Value); }

UINT64 AsmReadMsr64(UINT32 Index) {
  QV_HOST_MACHINE_TABLE *M = Machine();
  // With no machine an MSR reads as 0, not as all ones like a port.
  return M != nullptr ? M->ReadMsr(Index) : 0;
}

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  QV_HOST_MACHINE_TABLE *M = Machine();
  if (M != nullptr) {
    M->WriteMsr(Index, Value);
  }
}

VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // The zeros are what the caller gets when there is no machine, so requested outputs are always
  // written.
  UINT32 Regs[4] = {0, 0, 0, 0};
  QV_HOST_MACHINE_TABLE *M = Machine();
  if (M != nullptr) {
    M->Cpuid(Leaf, SubLeaf, Regs);
  }
  if (Eax != nullptr) *Eax = Regs[0];
  if (Ebx != nullptr) *Ebx = Regs[1];
  if (Ecx != nullptr) *Ecx = Regs[2];
  if (Edx != nullptr) *Edx = Regs[3];
}

BOOLEAN WriteLegacyRegion(UINT32 Address, const VOID *Bytes, UINTN Length) {
  constexpr UINT32 RegionStart = 0xC0000, RegionEnd = 0x100000;
  // The order matters: once Address is known to be below RegionEnd, the subtraction cannot wrap,
  // and no Address + Length is formed that could overflow. At 0xFFFF0 a Length of 16 passes and 17
  // is refused. It also makes the later cast to UINT32 lossless.
  if (Bytes == nullptr || Length == 0 || Address < RegionStart || Address >= RegionEnd ||
      Length > RegionEnd - Address) {
    return FALSE;
  }
  QV_HOST_MACHINE_TABLE *M = Machine();
  // Revision is tested before the pointer because an older table ends before this member.
  if (M == nullptr || M->Revision < 3 || M->WriteLegacyRegion == nullptr) return FALSE;
  return M->WriteLegacyRegion(Address, static_cast<const UINT8 *>(Bytes), static_cast<UINT32>(Length));
}

VOID CpuPause() {}

[[noreturn]] VOID CpuDeadLoop() {
  QV_HOST_MACHINE_TABLE *M = Machine();
  if (M != nullptr) {
    M->DeadLoop();
  }
  // Reached when no table is there to end the boot; the function must not return.
  for (;;) {
  }
}

namespace {

BOOLEAN ReadLow(const VOID *, UINT32 Linear, UINT8 *Byte) {
  QV_HOST_MACHINE_TABLE *M = Machine();
  // ReadLowMemory exists from revision 2 on, so the revision is again checked before the member is
  // read.
  if (M == nullptr || M->Revision < 2 || M->ReadLowMemory == nullptr) return FALSE;
  return M->ReadLowMemory(Linear, Byte);
}

const QV_REAL_MODE_MEMORY mLowMemory = {ReadLow, nullptr};

} // namespace

const QV_REAL_MODE_MEMORY *SystemRealModeMemory() { return &mLowMemory; }
