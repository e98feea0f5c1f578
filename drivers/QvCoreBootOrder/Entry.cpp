// QvCoreBootOrder: keeps the maker's UEFI and legacy boot order lists in step with the devices and
// with BootOrder, decides once per boot whether the fast path may be taken, and offers the
// excluded-volume-label service.
#include "BootOrderCore.h"
#include "kit/Globals.h"

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LocatePlatformServices();
  (void)CheckConfiguration();
  ApplyResetRule();
  ArmStartWork();
  (void)PublishVariableList();
  (void)InstallBootOrderService();
  // Every step copes with what it lacks; the driver never refuses to load.
  return EFI_SUCCESS;
}
