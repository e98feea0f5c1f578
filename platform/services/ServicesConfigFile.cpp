#include "ServicesConfigFile.h"

#include "Trace.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/String.h"

namespace {

constexpr UINTN kMaxPathChars = 512;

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

// The image's file path nodes joined into one path ("\qv\drivers\QvPlatformServices.efi"), cut after
// its last '\' and followed by the configuration file's name.
[[nodiscard]] EFI_STATUS ConfigFilePath(const EFI_DEVICE_PATH_PROTOCOL *ImagePath, CHAR16 (&Path)[kMaxPathChars]) {
  Path[0] = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = ImagePath; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP) continue;
    const CHAR16 *Name = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(Node)->PathName;
    UINTN Length = StrLen(Path);
    if (Length != 0 && Path[Length - 1] != u'\\' && Name[0] != u'\\')
      RETURN_IF_ERROR(StrCatS(Path, kMaxPathChars, u"\\"));
    UINTN NameChars = (DevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
    RETURN_IF_ERROR(StrnCatS(Path, kMaxPathChars, Name, NameChars));
  }
  CHAR16 *Cut = nullptr;
  for (CHAR16 *C = Path; *C != 0; ++C) {
    if (*C == u'\\') Cut = C + 1;
  }
  if (Cut == nullptr) return EFI_NOT_FOUND;
  *Cut = 0;
  return StrCatS(Path, kMaxPathChars, QV_SERVICES_CONFIG_FILE_NAME);
}

[[nodiscard]] EFI_STATUS OpenConfigFile(EFI_HANDLE ImageHandle, FILE_OWNER *Root, FILE_OWNER *File) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Image)) || Image->DeviceHandle == nullptr || Image->FilePath == nullptr)
    return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(Image->DeviceHandle, &Volume))) return EFI_NOT_FOUND;
  CHAR16 Path[kMaxPathChars];
  RETURN_IF_ERROR(ConfigFilePath(Image->FilePath, Path));
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, Root->Receive()));
  return Root->Get()->Open(Root->Get(), File->Receive(), Path, EFI_FILE_MODE_READ, 0);
}

[[nodiscard]] EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, PoolPtr<UINT8> *Bytes, UINTN *Size) {
  UINT64 Length = 0;
  RETURN_IF_ERROR(File->SetPosition(File, ~0ULL));
  RETURN_IF_ERROR(File->GetPosition(File, &Length));
  RETURN_IF_ERROR(File->SetPosition(File, 0));
  if (Length > QV_SERVICES_MAX_TOTAL_SIZE) return EFI_BAD_BUFFER_SIZE;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(static_cast<UINTN>(Length) + 1)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Read = static_cast<UINTN>(Length);
  RETURN_IF_ERROR(File->Read(File, &Read, Buffer.Get()));
  if (Read != Length) return EFI_DEVICE_ERROR;
  *Bytes = static_cast<PoolPtr<UINT8> &&>(Buffer);
  *Size = Read;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ReadServicesConfigFile(EFI_HANDLE ImageHandle, QV_SERVICES_SETTINGS *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  FILE_OWNER Root;
  FILE_OWNER File;
  EFI_STATUS Status = OpenConfigFile(ImageHandle, &Root, &File);
  if (Status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  if (!EFI_ERROR(Status)) Status = ReadWholeFile(File.Get(), &Bytes, &Size);
  if (!EFI_ERROR(Status)) Status = ParseServicesConfig(Bytes.Get(), Size, Settings);
  if (EFI_ERROR(Status)) {
    TraceFormat("Config", u"rejected (0x%lX)", Status);
    return Status;
  }
  // The settings point into the record's texts and paths: the bytes stay for the boot.
  (void)Bytes.Release();
  Trace("Config", u"file");
  return EFI_SUCCESS;
}
