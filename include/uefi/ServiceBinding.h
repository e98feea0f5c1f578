// Service binding protocol (UEFI 2.10): creates and destroys the child handles of a network service.
// Each service installs this layout under its own GUID, so the GUID lives in the derived types.
#pragma once

#include "uefi/Base.h"
#include "uefi/Status.h"

struct EFI_SERVICE_BINDING_PROTOCOL {
  // *ChildHandle null: a new handle is created; else the child protocol is added to that handle.
  EFI_STATUS(EFIAPI *CreateChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
  EFI_STATUS(EFIAPI *DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
};
static_assert(sizeof(EFI_SERVICE_BINDING_PROTOCOL) == 16);
