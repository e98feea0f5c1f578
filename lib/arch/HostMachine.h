// The emulated machine's hardware, published by the host core as a configuration table. Only the host
// variant of lib/arch and the host core use it; driver code never sees it.
#pragma once

#include "uefi/Guid.h"

struct QV_HOST_MACHINE_TABLE {
  static constexpr EFI_GUID Guid = {0x4645f6cf, 0x9b7a, 0x44ac, {0xa5, 0xaa, 0x60, 0xa7, 0xdc, 0x0a, 0x7e, 0x0d}};
  static constexpr UINT32 CurrentRevision = 3;

  UINT32 Revision;
  UINT32 Reserved;
  UINT32(EFIAPI *IoRead)(UINT16 Port, UINT8 Width);
  VOID(EFIAPI *IoWrite)(UINT16 Port, UINT8 Width, UINT32 Value);
  UINT64(EFIAPI *ReadMsr)(UINT32 Index);
  VOID(EFIAPI *WriteMsr)(UINT32 Index, UINT64 Value);
  VOID(EFIAPI *Cpuid)(UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
  // Ends the current boot as hung; never returns.
  VOID(EFIAPI *DeadLoop)();
  // Revision 2: one byte of the first MiB; FALSE where the machine has no memory to show.
  BOOLEAN(EFIAPI *ReadLowMemory)(UINT32 Address, UINT8 *Byte);
  // Revision 3: bytes into the emulated legacy BIOS region; FALSE when nothing was written (no
  // region, or a granule of the range not writable: a recorded fault).
  BOOLEAN(EFIAPI *WriteLegacyRegion)(UINT32 Address, const UINT8 *Bytes, UINT32 Length);
};
static_assert(sizeof(QV_HOST_MACHINE_TABLE) == 72);
static_assert(offsetof(QV_HOST_MACHINE_TABLE, IoRead) == 8);
static_assert(offsetof(QV_HOST_MACHINE_TABLE, DeadLoop) == 48);
static_assert(offsetof(QV_HOST_MACHINE_TABLE, ReadLowMemory) == 56);
static_assert(offsetof(QV_HOST_MACHINE_TABLE, WriteLegacyRegion) == 64);
