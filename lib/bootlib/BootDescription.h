// The description of a bootable device: the first text a provider gives, from the device's own
// strings down to the generic texts.
#pragma once

#include "uefi/Uefi.h"

// A new pool string (caller frees), or null when no provider describes the handle.
CHAR16 *GetDeviceDescription(EFI_HANDLE Handle);
