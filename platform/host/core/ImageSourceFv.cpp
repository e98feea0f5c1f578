/*
 * Reads an image from a firmware volume into a byte vector. The volume is found by the longest
 * part of the device path that names one, the rest must be a single file node, and the GUID in
 * that node selects the file whose PE32 section is read. The outputs are written only after the
 * read has succeeded.
 */
#include "core/ImageSourceFv.h"

#include <cstring>

#include "core/Core.h"
#include "core/DevicePathUtil.h"
#include "uefi/FirmwareVolume2.h"

namespace qv::host {

namespace {

// The length is tested too, so the GUID is known to lie inside the node before it is copied.
bool IsFvFileNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
         DevicePathNodeLength(Node) == sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);
}

} // namespace

EFI_STATUS ReadFromFirmwareVolume(Core &C, EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Bytes,
                                  EFI_HANDLE *DeviceHandle, std::vector<uint8_t> &FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  EFI_HANDLE Volume = nullptr;
  if (C.LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &Remaining, &Volume) != EFI_SUCCESS)
    return EFI_NOT_FOUND;
  // Exactly one FvFile node, then the end: anything else names no file of this volume.
  size_t RemainingSize = DevicePathTotalSize(Remaining);
  // That is 20 bytes for the file node and 4 for the end node.
  if (RemainingSize != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
      !IsFvFileNode(Remaining))
    return EFI_NOT_FOUND;
  VOID *Interface = nullptr;
  if (C.HandleProtocol(Volume, &EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &Interface) != EFI_SUCCESS) return EFI_NOT_FOUND;
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);

  EFI_GUID Name;
  // Device path nodes need not be aligned, so the GUID behind the header is copied, not read in
  // place.
  std::memcpy(&Name, reinterpret_cast<const uint8_t *>(Remaining) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Name));
  VOID *Image = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, &Image, &Size, &Authentication);
  // Success without a buffer is reported as not found.
  if (EFI_ERROR(Status) || Image == nullptr) return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  const auto *Start = static_cast<const uint8_t *>(Image);
  // ReadSection allocated the buffer from pool; the bytes are copied out so it can be freed at
  // once.
  Bytes.assign(Start, Start + Size);
  (void)C.FreePool(Image, "core");

  const auto *Path = reinterpret_cast<const uint8_t *>(Remaining);
  FilePath.assign(Path, Path + RemainingSize);
  *DeviceHandle = Volume;
  return EFI_SUCCESS;
}

} // namespace qv::host
