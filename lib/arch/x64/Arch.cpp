/*
 * Carries out port, MSR and CPUID access with the processor's own instructions, and reaches low
 * memory through plain pointers. Nothing is cached and there is no set-up call, but the privileged
 * instructions need firmware privilege, and the memory functions need the first MiB mapped one to
 * one. Low-memory reads are handed out as a reader object, which the string reader calls for each
 * byte.
 */
#include "arch/Arch.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  // The port goes in DX, or in the instruction itself when it is a constant below 256. The
  // volatile qualifier keeps repeated reads, since reading a device register can change it.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // RDMSR returns the value split over EDX:EAX, so the halves are joined here; WRMSR below takes
  // them split the same way.
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32)));
}

VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // CPUID overwrites all four registers whichever results the caller wants, so all are declared as
  // outputs and the null checks come afterwards.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

BOOLEAN WriteLegacyRegion(UINT32 Address, const VOID *Bytes, UINTN Length) {
  constexpr UINT32 RegionStart = 0xC0000, RegionEnd = 0x100000;
  // Address is bounded first so that the subtraction cannot wrap: from 0xFFFF0 at most 16 bytes
  // fit.
  if (Bytes == nullptr || Length == 0 || Address < RegionStart || Address >= RegionEnd ||
      Length > RegionEnd - Address) {
    return FALSE;
  }
  // Identity-mapped below 1 MiB during boot services; volatile so every byte reaches the shadow RAM.
  volatile UINT8 *Target = reinterpret_cast<volatile UINT8 *>(static_cast<UINTN>(Address));
  const UINT8 *Source = static_cast<const UINT8 *>(Bytes);
  for (UINTN Index = 0; Index < Length; ++Index)
    Target[Index] = Source[Index];
  return TRUE;
}

VOID CpuPause() { __asm__ __volatile__("pause"); }

[[noreturn]] VOID CpuDeadLoop() {
  for (;;) {
    __asm__ __volatile__("pause");
  }
}

#include "arch/RealModeString.h"

namespace {

// Boot services map the first MiB one to one; the volatile read keeps the compiler from assuming
// anything about address 0.
BOOLEAN ReadPhysical(const VOID *, UINT32 Linear, UINT8 *Byte) {
  // Segment:offset pairs can pass the first MiB: FFFF:FFFF is linear 0x10FFEF, which is refused
  // here.
  if (Linear >= QV_REAL_MODE_LIMIT) return FALSE;
  *Byte = *reinterpret_cast<const volatile UINT8 *>(static_cast<UINTN>(Linear));
  return TRUE;
}

const QV_REAL_MODE_MEMORY mLowMemory = {ReadPhysical, nullptr};

} // namespace

const QV_REAL_MODE_MEMORY *SystemRealModeMemory() { return &mLowMemory; }
