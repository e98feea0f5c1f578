/*
 * Reads files, and builds device paths to them, on the volume an image was loaded from. Both
 * public functions get the device handle from the image's loaded-image protocol through
 * ImageDevice and hand it on with the path.
 */
#include "EspFile.h"

#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/VolumeFile.h"

namespace {

[[nodiscard]] EFI_STATUS ImageDevice(EFI_HANDLE ImageHandle, EFI_HANDLE *Device) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  RETURN_IF_ERROR(HandleProtocol(ImageHandle, &Image));
  // An image loaded from a memory buffer may have no device, and then there is no volume to look
  // on.
  if (Image->DeviceHandle == nullptr) return EFI_NOT_FOUND;
  *Device = Image->DeviceHandle;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ReadImageVolumeFile(EFI_HANDLE ImageHandle, const CHAR16 *Path, UINTN MaxSize, PoolPtr<UINT8> *Data,
                               UINTN *Size) {
  if (ImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(ImageDevice(ImageHandle, &Device));
  return ReadVolumeFile(Device, Path, MaxSize, Data, Size);
}

EFI_DEVICE_PATH_PROTOCOL *ImageVolumeFilePath(EFI_HANDLE ImageHandle, const CHAR16 *Path) {
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(ImageDevice(ImageHandle, &Device))) return nullptr;
  return FileDevicePath(Device, Path);
}
