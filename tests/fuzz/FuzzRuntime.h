// The boot-services pool the fuzzed code allocates from. Every allocation is kept with its size, so a
// harness can hold a result to its own allocation and check that one input leaves nothing live; freeing
// anything this pool did not hand out traps.
#pragma once

#include <cstdlib>
#include <map>

#include "kit/Globals.h"

inline std::map<VOID *, UINTN> mLive;
inline EFI_BOOT_SERVICES mBootServices;
inline EFI_SYSTEM_TABLE mSystemTable;

inline void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

inline EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  mLive[*Buffer] = Size;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  if (mLive.erase(Buffer) == 0) __builtin_trap();
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Hands the kit mSystemTable with the pool above; a harness fills in any other service it needs first.
inline void InstallFuzzPool(EFI_HANDLE ImageHandle) {
  mBootServices.AllocatePool = FakeAllocatePool;
  mBootServices.FreePool = FakeFreePool;
  mSystemTable.BootServices = &mBootServices;
  KitInitialize(ImageHandle, &mSystemTable);
}
