// Did every image load, and did its entry point return what the manifest expects?
#include "Checks.h"
#include "EspFile.h"
#include "LoadRecorder.h"
#include "Markers.h"
#include "RunFiles.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"

namespace {

VOID CheckBootPhase(const QV_LOAD_RECORDER_PROTOCOL &Recorder) {
  Marker(u"probe driver-options ready-to-lock %u block-io %u file-systems %u end-of-dxe-signals %u "
         u"ready-to-boot-signals %u",
         Recorder.ReadyToLockAtEntry, Recorder.BlockIoAtEntry, Recorder.FileSystemAtEntry, Recorder.EndOfDxeSignals,
         Recorder.ReadyToBootSignals);
  // The EndOfDxe helper's sign, and its promise never to signal the group a second time.
  Check(Recorder.ReadyToLockAtEntry, u"ready-to-lock installed before the driver options ran");
  Check(Recorder.EndOfDxeSignals == 0, u"EndOfDxe not signalled after the driver options (%u times)",
        Recorder.EndOfDxeSignals);
  // Exactly one signal passes; zero and two both fail, and the line shows the number found.
  Check(Recorder.ReadyToBootSignals == 1, u"ReadyToBoot signalled once before the boot option (%u times)",
        Recorder.ReadyToBootSignals);
}

// Matches records to the driver by name, ignoring case, and goes through all of them instead of
// stopping at the first, so a second start is noticed as well as a missing one.
VOID CheckDriver(const QV_LOAD_RECORDER_PROTOCOL &Recorder, const QV_MANIFEST_IMAGE &Driver) {
  UINTN Starts = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // Count may be larger than QV_LOAD_RECORDS_MAX; the cap keeps the index below that limit.
  UINTN Kept = Recorder.Count < QV_LOAD_RECORDS_MAX ? Recorder.Count : QV_LOAD_RECORDS_MAX;
  for (UINTN Index = 0; Index < Kept; ++Index) {
    if (StriCmp(Recorder.Records[Index].Name, Driver.Name) != 0) continue;
    ++Starts;
    Status = Recorder.Records[Index].Status;
  }
  // The status is compared only after exactly one start: with none it is still the initial
  // EFI_SUCCESS, and with two it is that of the later record.
  if (Starts != 1) {
    Check(FALSE, u"driver %s started %lu times, expected once", Driver.Name, Starts);
    return;
  }
  Check(Status == Driver.Status, u"driver %s returned 0x%lX (%r), expected 0x%lX", Driver.Name, Status, Status,
        Driver.Status);
}

// Adds exactly one check per application, whichever step it ends at: no path, not loaded, or
// started and its status compared.
VOID CheckApplication(EFI_HANDLE ImageHandle, const QV_MANIFEST_IMAGE &App) {
  CHAR16 File[QV_MANIFEST_NAME_CHARS + 32];
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
  if (!EFI_ERROR(RunFilePath(QV_RUN_APPS_DIR, App.Name, File, ARRAY_SIZE(File))))
    Path.Reset(ImageVolumeFilePath(ImageHandle, File));
  // Path is empty both when the file name could not be built and when no device path came back, so
  // one test covers both.
  if (!Path) {
    Check(FALSE, u"app %s: no device path for it", App.Name);
    return;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, ImageHandle, Path.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    Check(FALSE, u"app %s did not load: %r", App.Name, Status);
    return;
  }
  // The core unloads an application once StartImage returns, whatever it returned.
  Status = gBS->StartImage(Image, nullptr, nullptr);
  // The expected status may be an error code; an application that returns just that error passes.
  Check(Status == App.Status, u"app %s returned 0x%lX (%r), expected 0x%lX", App.Name, Status, Status, App.Status);
}

} // namespace

// Without the recorder there is nothing to look drivers up in, so one failed check stands for the
// boot-phase facts and all drivers.
VOID CheckDriverLoads(const QV_RUN_MANIFEST &Manifest) {
  QV_LOAD_RECORDER_PROTOCOL *Recorder = nullptr;
  if (EFI_ERROR(LocateProtocol(&Recorder))) {
    Check(FALSE, u"load recorder present (it is the first driver option)");
    return;
  }
  CheckBootPhase(*Recorder);
  for (UINTN Index = 0; Index < Manifest.DriverCount; ++Index)
    CheckDriver(*Recorder, Manifest.Drivers[Index]);
}

// Applications run one after another in manifest order, and a failed one does not stop the next.
VOID CheckApplications(EFI_HANDLE ImageHandle, const QV_RUN_MANIFEST &Manifest) {
  for (UINTN Index = 0; Index < Manifest.AppCount; ++Index)
    CheckApplication(ImageHandle, Manifest.Apps[Index]);
}
