// Load File and Load File 2 protocols (UEFI 2.10): a device that hands out a file named by the rest
// of a device path, such as a network boot image. Load File 2 has the same shape but never serves
// boot options (BootPolicy must be FALSE).
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

struct EFI_LOAD_FILE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  // Buffer null or *BufferSize too small: EFI_BUFFER_TOO_SMALL with the size needed in *BufferSize.
  EFI_STATUS(EFIAPI *LoadFile)
  (EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
   VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

struct EFI_LOAD_FILE2_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
  EFI_STATUS(EFIAPI *LoadFile)
  (EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
   VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 8);
