// The tables every image caches at entry. Each image (each .efi, each host .so) has its own copy.
#pragma once

#include "uefi/SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Every image defines this; the entry shim calls it once the tables above are cached.
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Caches the tables; used by the entry shim, and by host tests that run kit code against an emulated core.
VOID KitInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
