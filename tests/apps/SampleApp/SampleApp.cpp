// A UEFI application that exercises the kit and the core from the PE32+ side.
#include "kit/Globals.h"

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return EFI_SUCCESS;
}
