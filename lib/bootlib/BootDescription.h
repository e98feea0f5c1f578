// The description of a bootable device: the first text a provider gives, from the device's own
// strings down to the generic texts.
#pragma once

#include "uefi/Uefi.h"

// A new pool string (caller frees), or null when no provider describes the handle.
// The providers, asked in order: the USB device's strings, the Disk Info identification (ATA model,
// SCSI vendor and product), the PCI controller driver's name for the disk, the platform's device
// name protocol, and the generic text of the device path (bootlib/BootDescriptionGeneric.h). Every
// text is shaped by the rules of bootlib/BootDescriptionText.h and at most 128 characters long.
// Null also when Handle is null or the pool is exhausted.
CHAR16 *GetDeviceDescription(EFI_HANDLE Handle);

// The description of a network boot device: the generic text of the handle's device path, then
// " - " and the name the PCI controller's driver gives the controller (EFI_COMPONENT_NAME2, or else
// EFI_COMPONENT_NAME) when it gives one; at most 128 characters. A new pool string (caller frees),
// or null when the handle has no well-formed device path or the pool is exhausted.
CHAR16 *GetNetworkDescription(EFI_HANDLE LoadFileHandle);
