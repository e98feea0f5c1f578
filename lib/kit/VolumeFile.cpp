/*
 * Loads a whole file in one read: the volume's root is opened first, the file through it, and its
 * length is measured by seeking, so the buffer can be sized before reading.
 */
#include "kit/VolumeFile.h"

#include "kit/Protocol.h"
#include "kit/Status.h"

namespace {

// Closes a file protocol handle on every return path.
class FileOwner {
public:
  FileOwner() = default;
  FileOwner(const FileOwner &) = delete;
  FileOwner &operator=(const FileOwner &) = delete;
  ~FileOwner() {
    if (mFile != nullptr) (void)mFile->Close(mFile);
  }
  EFI_FILE_PROTOCOL *Get() const { return mFile; }
  // Does not close a handle already held, so use it once per owner.
  EFI_FILE_PROTOCOL **Receive() { return &mFile; }

private:
  EFI_FILE_PROTOCOL *mFile = nullptr;
};

[[nodiscard]] EFI_STATUS FileSize(EFI_FILE_PROTOCOL *File, UINT64 *Size) {
  // Position ~0 means end of file, so the position read back is the length; the rewind below lets
  // the read start at byte 0.
  RETURN_IF_ERROR(File->SetPosition(File, ~0ULL));
  RETURN_IF_ERROR(File->GetPosition(File, Size));
  return File->SetPosition(File, 0);
}

} // namespace

EFI_STATUS ReadVolumeFile(EFI_HANDLE Device, const CHAR16 *Path, UINTN MaxSize, PoolPtr<UINT8> *Data, UINTN *Size) {
  if (Device == nullptr || Path == nullptr || Data == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(Device, &Volume))) return EFI_NOT_FOUND;
  FileOwner Root;
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, Root.Receive()));
  // Declared after Root, so it is closed before Root.
  FileOwner File;
  RETURN_IF_ERROR(Root.Get()->Open(Root.Get(), File.Receive(), Path, EFI_FILE_MODE_READ, 0));
  UINT64 Length = 0;
  RETURN_IF_ERROR(FileSize(File.Get(), &Length));
  // Past this check Length fits a UINTN, so the casts below lose nothing.
  if (Length > MaxSize) return EFI_BAD_BUFFER_SIZE;
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(AllocatePool(static_cast<UINTN>(Length) + 1)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  UINTN Read = static_cast<UINTN>(Length);
  RETURN_IF_ERROR(File.Get()->Read(File.Get(), &Read, Bytes.Get()));
  // Read now holds the bytes delivered: 8 of 10 fails here, leaving both outputs untouched.
  if (Read != Length) return EFI_DEVICE_ERROR;
  *Data = static_cast<PoolPtr<UINT8> &&>(Bytes);
  *Size = Read;
  return EFI_SUCCESS;
}
