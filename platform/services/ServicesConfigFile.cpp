#include "ServicesConfigFile.h"

#include "Trace.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/String.h"
#include "kit/VolumeFile.h"

namespace {

constexpr UINTN kMaxPathChars = 512;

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

} // namespace

// The configuration file's bytes, through the simple file system of the image's device.
EFI_STATUS ReadServicesConfigRecord(EFI_HANDLE ImageHandle, PoolPtr<UINT8> *Bytes, UINTN *Size) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Image)) || Image->DeviceHandle == nullptr || Image->FilePath == nullptr)
    return EFI_NOT_FOUND;
  CHAR16 Path[kMaxPathChars];
  RETURN_IF_ERROR(ConfigFilePath(Image->FilePath, Path));
  return ReadVolumeFile(Image->DeviceHandle, Path, QV_SERVICES_MAX_TOTAL_SIZE, Bytes, Size);
}

EFI_STATUS ReadServicesConfigFile(EFI_HANDLE ImageHandle, QV_SERVICES_SETTINGS *Settings) {
  if (Settings == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadServicesConfigRecord(ImageHandle, &Bytes, &Size);
  if (Status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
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
