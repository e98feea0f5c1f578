/*
 * Caches the image handle and the firmware tables in globals; a null system table leaves all three
 * table pointers null.
 */
#include "kit/Globals.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

VOID KitInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
}
