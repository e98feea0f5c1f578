// QvOvmfResult: the boot option of a run on real firmware (\EFI\BOOT\BOOTX64.EFI of the run's ESP).
// On the run's first boot it hands over to the first-boot application, which writes the driver
// options and resets. On the boot after, the firmware has loaded those drivers; this application
// checks what they did, prints one marker line per check and a summary, and powers the machine off.
#include "BootOptions.h"
#include "Checks.h"
#include "EspFile.h"
#include "Markers.h"
#include "RunFiles.h"
#include "VariableDump.h"
#include "arch/Arch.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

QV_RUN_MANIFEST mManifest;

BOOLEAN FirstBootDone() {
  UINT32 Written = 0;
  UINTN Size = sizeof(Written);
  return gRT->GetVariable(QV_FIRST_BOOT_DONE_NAME, &gQvOvmfRunGuid, nullptr, &Size, &Written) == EFI_SUCCESS;
}

// Returns only when the first-boot application could not be started or did not reset.
VOID RunFirstBoot(EFI_HANDLE ImageHandle) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ImageVolumeFilePath(ImageHandle, QV_RUN_FIRST_BOOT_PATH));
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Path ? gBS->LoadImage(FALSE, ImageHandle, Path.Get(), nullptr, 0, &Image) : EFI_NOT_FOUND;
  if (!EFI_ERROR(Status)) Status = gBS->StartImage(Image, nullptr, nullptr);
  Check(FALSE, u"first boot: %s returned %r instead of resetting", QV_RUN_FIRST_BOOT_PATH, Status);
}

[[noreturn]] VOID PowerOff() {
  Marker(u"summary %lu passed, %lu failed", ChecksPassed(), ChecksFailed());
  Marker(u"done");
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  CpuDeadLoop();
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Nothing here may be cut short by the boot manager's five-minute watchdog.
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  Marker(u"result started");
  if (!FirstBootDone()) {
    ReportVariableBytes(u"firmware");
    RunFirstBoot(ImageHandle);
    PowerOff();
  }
  if (EFI_ERROR(LoadRunManifest(ImageHandle, &mManifest))) {
    Check(FALSE, u"manifest %s readable", QV_RUN_MANIFEST_PATH);
    PowerOff();
  }
  ReportBootOptions(u"drivers");
  // Before any check or application changes them: what the drivers left, for the fidelity check.
  ReportVariableBytes(u"drivers");
  CheckDriverLoads(mManifest);
  CheckState(mManifest);
  CheckDevicePathTexts(ImageHandle);
  // Last: an application may change what the checks above look at.
  CheckApplications(ImageHandle, mManifest);
  // After the applications, which may read the configuration's PCDs: these checks set them.
  CheckPcdShim(ImageHandle);
  PowerOff();
}
