// Processor and port access. On x86-64 these are the instructions; in the host build they reach the
// emulated machine through the table it publishes.
#pragma once

#include "uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT64 AsmReadMsr64(UINT32 Index);
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);

// CPUID with ECX = SubLeaf; any output pointer may be null.
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
inline VOID AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  AsmCpuidEx(Leaf, 0, Eax, Ebx, Ecx, Edx);
}

// Copies Length bytes to physical Address inside the legacy BIOS region (0xC0000-0xFFFFF), which
// the caller has made writable. FALSE, with nothing written, for an empty range or one reaching
// outside the region (and on the host when the emulated region refuses the write).
BOOLEAN WriteLegacyRegion(UINT32 Address, const VOID *Bytes, UINTN Length);

VOID CpuPause();
// Stops this processor for good; firmware uses it where continuing would be unsafe.
[[noreturn]] VOID CpuDeadLoop();
