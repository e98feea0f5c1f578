// QvOvmfFirstBoot: the first boot of a run on real firmware. It turns the manifest's drivers into
// Driver#### options with DriverOrder in manifest order and resets, so that on the next boot the
// firmware's own boot manager loads them, the way a platform loads drivers from its options. The
// options point at the files by the full device path of this image's volume.
#include "BootOptions.h"
#include "EspFile.h"
#include "Markers.h"
#include "RunFiles.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Status.h"
#include "kit/String.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

QV_RUN_MANIFEST mManifest;

// EFI_LOAD_OPTION, the description, the one file path; no optional data.
[[nodiscard]] EFI_STATUS WriteDriverOption(UINT16 Number, const CHAR16 *Description,
                                           const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN DescriptionSize = StrSize(Description);
  UINTN PathSize = GetDevicePathSize(Path);
  if (PathSize == 0 || PathSize > 0xFFFF) return EFI_INVALID_PARAMETER;
  UINTN Size = sizeof(EFI_LOAD_OPTION) + DescriptionSize + PathSize;
  PoolPtr<UINT8> Option(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Option) return EFI_OUT_OF_RESOURCES;
  EFI_LOAD_OPTION Header = {LOAD_OPTION_ACTIVE, static_cast<UINT16>(PathSize)};
  CopyMem(Option.Get(), &Header, sizeof(Header));
  CopyMem(Option.Get() + sizeof(Header), Description, DescriptionSize);
  CopyMem(Option.Get() + sizeof(Header) + DescriptionSize, Path, PathSize);
  CHAR16 Name[16];
  UnicodeSPrint(Name, sizeof(Name), u"Driver%04X", Number);
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, NV_BS_RT, Size, Option.Get());
}

[[nodiscard]] EFI_STATUS WriteDriver(EFI_HANDLE ImageHandle, UINT16 Number, const CHAR16 *FileName) {
  CHAR16 File[QV_MANIFEST_NAME_CHARS + 32];
  RETURN_IF_ERROR(RunFilePath(QV_RUN_DRIVERS_DIR, FileName, File, ARRAY_SIZE(File)));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ImageVolumeFilePath(ImageHandle, File));
  if (!Path) return EFI_NOT_FOUND;
  return WriteDriverOption(Number, FileName, Path.Get());
}

[[nodiscard]] EFI_STATUS WriteDriverOptions(EFI_HANDLE ImageHandle) {
  UINT16 Order[QV_MANIFEST_MAX_ENTRIES];
  for (UINTN Index = 0; Index < mManifest.DriverCount; ++Index) {
    EFI_STATUS Status = WriteDriver(ImageHandle, static_cast<UINT16>(Index), mManifest.Drivers[Index].Name);
    if (EFI_ERROR(Status)) {
      Marker(u"first-boot Driver%04X %s not written: %r", Index, mManifest.Drivers[Index].Name, Status);
      return Status;
    }
    Order[Index] = static_cast<UINT16>(Index);
  }
  if (mManifest.DriverCount != 0) {
    RETURN_IF_ERROR(gRT->SetVariable(u"DriverOrder", &gEfiGlobalVariableGuid, NV_BS_RT,
                                     mManifest.DriverCount * sizeof(UINT16), Order));
  }
  UINT32 Written = static_cast<UINT32>(mManifest.DriverCount);
  return gRT->SetVariable(QV_FIRST_BOOT_DONE_NAME, &gQvOvmfRunGuid, NV_BS_RT, sizeof(Written), &Written);
}

} // namespace

// Returns only when the options could not be written (the result application then reports it).
extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  RETURN_IF_ERROR(LoadRunManifest(ImageHandle, &mManifest));
  ReportBootOptions(u"firmware");
  EFI_STATUS Status = WriteDriverOptions(ImageHandle);
  if (EFI_ERROR(Status)) return Status;
  Marker(u"first-boot wrote %lu driver options; resetting", mManifest.DriverCount);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR;
}
