// Loaded image protocol (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/SystemTable.h"

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;

  EFI_HANDLE DeviceHandle;
  // Relative to DeviceHandle: usually just the file path node(s), not the full device path.
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;

  UINT32 LoadOptionsSize;
  VOID *LoadOptions;

  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x60);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 0x08);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 0x10);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x20);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x30);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x38);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 0x50);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 0x54);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58);

// Installed on the image handle with the full device path the image was loaded from
// (NULL for images loaded from a buffer); its interface is an EFI_DEVICE_PATH_PROTOCOL.
constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};
