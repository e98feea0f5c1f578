#include "EspFile.h"

#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"
#include "kit/Status.h"

namespace {

// Closes a file protocol handle on every return path.
class FILE_OWNER {
public:
  FILE_OWNER() = default;
  FILE_OWNER(const FILE_OWNER &) = delete;
  FILE_OWNER &operator=(const FILE_OWNER &) = delete;
  ~FILE_OWNER() {
    if (mFile != nullptr) (void)mFile->Close(mFile);
  }
  EFI_FILE_PROTOCOL *Get() const { return mFile; }
  EFI_FILE_PROTOCOL **Receive() { return &mFile; }

private:
  EFI_FILE_PROTOCOL *mFile = nullptr;
};

[[nodiscard]] EFI_STATUS ImageDevice(EFI_HANDLE ImageHandle, EFI_HANDLE *Device) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  RETURN_IF_ERROR(HandleProtocol(ImageHandle, &Image));
  if (Image->DeviceHandle == nullptr) return EFI_NOT_FOUND;
  *Device = Image->DeviceHandle;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS FileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size) {
  RETURN_IF_ERROR(File->SetPosition(File, ~0ULL));
  RETURN_IF_ERROR(File->GetPosition(File, Size));
  return File->SetPosition(File, 0);
}

} // namespace

EFI_STATUS ReadImageVolumeFile(EFI_HANDLE ImageHandle, const CHAR16 *Path, UINTN MaxSize, PoolPtr<UINT8> *Data,
                               UINTN *Size) {
  if (ImageHandle == nullptr || Path == nullptr || Data == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(ImageDevice(ImageHandle, &Device));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(Device, &Volume))) return EFI_NOT_FOUND;
  FILE_OWNER Root;
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, Root.Receive()));
  FILE_OWNER File;
  RETURN_IF_ERROR(Root.Get()->Open(Root.Get(), File.Receive(), Path, EFI_FILE_MODE_READ, 0));
  UINT64 Length = 0;
  RETURN_IF_ERROR(FileSize(File.Get(), &Length));
  if (Length > MaxSize) return EFI_BAD_BUFFER_SIZE;
  // One byte more than the file, so an empty file still gets a buffer.
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(AllocatePool(static_cast<UINTN>(Length) + 1)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  UINTN Read = static_cast<UINTN>(Length);
  RETURN_IF_ERROR(File.Get()->Read(File.Get(), &Read, Bytes.Get()));
  if (Read != Length) return EFI_DEVICE_ERROR;
  *Data = static_cast<PoolPtr<UINT8> &&>(Bytes);
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *ImageVolumeFilePath(EFI_HANDLE ImageHandle, const CHAR16 *Path) {
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(ImageDevice(ImageHandle, &Device))) return nullptr;
  return FileDevicePath(Device, Path);
}
