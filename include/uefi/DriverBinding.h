// UEFI driver model: driver binding and the component name protocols (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

struct EFI_DRIVER_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};
  // Called for every candidate controller on each connect, so it must be cheap and leave no state behind;
  // protocols it opens BY_DRIVER must be closed again before it returns.
  EFI_STATUS(EFIAPI *Supported)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  // A RemainingDevicePath that is an end node means "start the controller but create no children".
  EFI_STATUS(EFIAPI *Start)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  // NumberOfChildren == 0 stops the bus controller itself; otherwise only the listed children.
  EFI_STATUS(EFIAPI *Stop)
  (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
   EFI_HANDLE *ChildHandleBuffer);
  // Higher versions win; 0x10-0xffffffef is for IHV drivers, both ends are kept for platform/OEM drivers.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x6a7a5cff, 0xe8d9, 0x4f70, {0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14}};
  // Language is an RFC 4646 tag ("en-US"), unlike the ISO 639-2 codes of the older protocol.
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const CHAR8 *Language,
   CHAR16 **ControllerName);
  // Semicolon-separated RFC 4646 tags, e.g. "en-US;fr-FR".
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16);

// The older name protocol (EFI 1.10), still the only one some option ROM drivers carry.
struct EFI_COMPONENT_NAME_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x107a772c, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
  // Language is an ISO 639-2 code ("eng").
  EFI_STATUS(EFIAPI *GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName);
  EFI_STATUS(EFIAPI *GetControllerName)
  (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const CHAR8 *Language,
   CHAR16 **ControllerName);
  // Three-letter codes run together, e.g. "engfra".
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == 8);
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);
