// Disk I/O protocol (UEFI 2.10): byte-granular access layered on block I/O.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_DISK_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xce345171, 0xba0b, 0x11d2, {0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  UINT64 Revision;
  // Offset is in bytes and needs no alignment, unlike block I/O.
  EFI_STATUS(EFIAPI *ReadDisk)
  (EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteDisk)
  (EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, const VOID *Buffer);
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);
static_assert(offsetof(EFI_DISK_IO_PROTOCOL, WriteDisk) == 16);
