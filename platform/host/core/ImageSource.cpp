// Where LoadImage finds the bytes of an image named only by a device path: a file on a simple file
// system (the file path nodes opened one after the other), else a load file protocol, else a file of a
// firmware volume.
#include <cstring>

#include "core/Core.h"
#include "core/DevicePathUtil.h"
#include "core/ImageSourceFv.h"
#include "uefi/LoadFile.h"

namespace qv::host {

namespace {

// Files are read in steps of 65,536 bytes; the cap of 256 MiB bounds both file reads and the size
// a load file protocol may ask for.
constexpr UINTN kReadChunk = 64 * 1024;
constexpr size_t kMaxImageFile = 256u << 20;

// Leaves Out as it was when the path is malformed.
void CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<uint8_t> &Out) {
  size_t Size = DevicePathTotalSize(Path);
  const auto *Start = reinterpret_cast<const uint8_t *>(Path);
  if (Size != SIZE_MAX) Out.assign(Start, Start + Size);
}

} // namespace

// The first kind of source whose handle matches the path decides: when a file system is found but
// the file is not, the load file and firmware volume branches are not tried.
EFI_STATUS Core::ReadFromDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                    std::vector<uint8_t> &Bytes, EFI_HANDLE *DeviceHandle,
                                    std::vector<uint8_t> &FilePath) {
  if (DevicePathTotalSize(DevicePath) == SIZE_MAX) return EFI_INVALID_PARAMETER;

  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Device = nullptr;
  if (LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &Remaining, &Device) == EFI_SUCCESS) {
    Scratch<std::vector<std::u16string>> Names(*this);
    if (!FilePathNodes(Remaining, *Names)) return EFI_NOT_FOUND;
    VOID *Interface = nullptr;
    if (HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &Interface) != EFI_SUCCESS) return EFI_NOT_FOUND;
    auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (EFI_ERROR(Fs->OpenVolume(Fs, &Root)) || Root == nullptr) return EFI_NOT_FOUND;
    EFI_FILE_PROTOCOL *File = Root;
    // Each name is opened relative to the one before, so nodes "\EFI" and "boot.efi" open the
    // directory and then the file in it. The parent is closed right after its child is opened,
    // except Root, which is closed last on each way out.
    for (const std::u16string &Name : *Names) {
      EFI_FILE_PROTOCOL *Next = nullptr;
      EFI_STATUS Status = File->Open(File, &Next, Name.c_str(), EFI_FILE_MODE_READ, 0);
      if (File != Root) File->Close(File);
      if (EFI_ERROR(Status) || Next == nullptr) {
        Root->Close(Root);
        return EFI_NOT_FOUND;
      }
      File = Next;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    Bytes.clear();
    while (Bytes.size() < kMaxImageFile) {
      size_t Old = Bytes.size();
      Bytes.resize(Old + kReadChunk);
      // Read goes in as the room available and comes back as the bytes delivered; 0 marks the end
      // of the file. A file of 100,000 bytes comes as 65,536, then 34,464, then 0.
      UINTN Read = kReadChunk;
      Status = File->Read(File, &Read, Bytes.data() + Old);
      Bytes.resize(Old + (EFI_ERROR(Status) ? 0 : std::min<UINTN>(Read, kReadChunk)));
      if (EFI_ERROR(Status) || Read == 0) break;
    }
    if (File != Root) File->Close(File);
    Root->Close(Root);
    if (EFI_ERROR(Status)) return EFI_LOAD_ERROR;
    CopyPath(Remaining, FilePath);
    *DeviceHandle = Device;
    return EFI_SUCCESS;
  }

  // The first lookup may have moved Remaining, so the search starts again from the full path.
  Remaining = DevicePath;
  if (LocateDevicePath(&EFI_LOAD_FILE_PROTOCOL::Guid, &Remaining, &Device) == EFI_SUCCESS) {
    VOID *Interface = nullptr;
    if (HandleProtocol(Device, &EFI_LOAD_FILE_PROTOCOL::Guid, &Interface) != EFI_SUCCESS) return EFI_NOT_FOUND;
    auto *Loader = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface);
    UINTN Size = 0;
    // The call without a buffer only asks for the size, so EFI_BUFFER_TOO_SMALL is the expected
    // answer here.
    EFI_STATUS Status = Loader->LoadFile(Loader, Remaining, BootPolicy, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL || Size == 0 || Size > kMaxImageFile) return EFI_NOT_FOUND;
    Bytes.assign(Size, 0);
    Status = Loader->LoadFile(Loader, Remaining, BootPolicy, &Size, Bytes.data());
    if (EFI_ERROR(Status)) return Status;
    // The second call may deliver less than it announced; the buffer shrinks to that and is never
    // grown.
    Bytes.resize(std::min<size_t>(Size, Bytes.size()));
    CopyPath(Remaining, FilePath);
    *DeviceHandle = Device;
    return EFI_SUCCESS;
  }
  return ReadFromFirmwareVolume(*this, DevicePath, Bytes, DeviceHandle, FilePath);
}

} // namespace qv::host
