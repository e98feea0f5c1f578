// A small boot-service driver that shows how a driver is put together.
#include "kit/Globals.h"

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return EFI_SUCCESS;
}
