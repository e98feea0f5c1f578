// Files on the volume an image was loaded from: the run's ESP, where the run script puts the
// manifest and the images.
#pragma once

#include "kit/Memory.h"
#include "uefi/Uefi.h"

// Reads all of Path (from the volume's root, "\qv\run.txt") on the volume ImageHandle was loaded from.
//   EFI_SUCCESS            *Data owns the bytes, *Size their count.
//   EFI_INVALID_PARAMETER  an argument is null.
//   EFI_NOT_FOUND          no such file, or the image's device has no file system.
//   EFI_BAD_BUFFER_SIZE    the file is larger than MaxSize.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          the file protocol's status.
[[nodiscard]] EFI_STATUS ReadImageVolumeFile(EFI_HANDLE ImageHandle, const CHAR16 *Path, UINTN MaxSize,
                                             PoolPtr<UINT8> *Data, UINTN *Size);

// The full device path of Path on the volume ImageHandle was loaded from (the device's path and a
// file node), for LoadImage and load options; null when the image has no device path or the pool is
// exhausted. The caller frees it.
EFI_DEVICE_PATH_PROTOCOL *ImageVolumeFilePath(EFI_HANDLE ImageHandle, const CHAR16 *Path);
