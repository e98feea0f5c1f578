// Whole files read from a Simple File System volume.
#pragma once

#include "kit/Memory.h"
#include "uefi/Uefi.h"

// Reads all of Path (from the volume's root) on the file system of Device. The buffer holds one byte
// more than the file, so an empty file still gets one.
//   EFI_SUCCESS            *Data owns the bytes, *Size their count.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_NOT_FOUND          no such file, or Device has no file system.
//   EFI_BAD_BUFFER_SIZE    the file is larger than MaxSize.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   EFI_DEVICE_ERROR       the file read short.
//   anything else          the file protocol's status.
[[nodiscard]] EFI_STATUS ReadVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, UINTN MaxSize, PoolPtr<UINT8> *Data,
                                        UINTN *Size);
