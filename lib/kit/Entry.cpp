// The image entry point. It is the only symbol a host driver module exports, and the PE entry point
// (/entry:_ModuleEntryPoint) of every .efi.
#include "kit/Globals.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                      EFI_SYSTEM_TABLE *SystemTable) {
  if (ImageHandle == nullptr || SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  KitInitialize(ImageHandle, SystemTable);
  return QvModuleEntry(ImageHandle, SystemTable);
}
