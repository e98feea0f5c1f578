// Where a run keeps its files on the ESP, and the manifest as the run's images read it.
#pragma once

#include "RunManifest.h"
#include "uefi/Uefi.h"

inline constexpr CHAR16 QV_RUN_MANIFEST_PATH[] = u"\\qv\\run.txt";
inline constexpr CHAR16 QV_RUN_DRIVERS_DIR[] = u"\\qv\\drivers\\";
inline constexpr CHAR16 QV_RUN_APPS_DIR[] = u"\\qv\\apps\\";
inline constexpr CHAR16 QV_RUN_FIRST_BOOT_PATH[] = u"\\qv\\QvOvmfFirstBoot.efi";
// Device-path texts for both parsers, one a line (optional).
inline constexpr CHAR16 QV_RUN_TEXTS_PATH[] = u"\\qv\\dp-texts.txt";

// Namespace of the run's own variables. QvOvmfFirstBootDone (NV+BS+RT, the number of driver options
// written, a UINT32) tells the result application that the first boot is over.
constexpr EFI_GUID gQvOvmfRunGuid = {0x3a7c52d1, 0x8f04, 0x4e6b, {0xb2, 0x19, 0x6d, 0x0e, 0xa4, 0x73, 0xc8, 0x5e}};
inline constexpr CHAR16 QV_FIRST_BOOT_DONE_NAME[] = u"QvOvmfFirstBootDone";

// Reads and parses the manifest from the volume ImageHandle was loaded from; a failure is reported
// as a marker line ("manifest ...") with the reason.
//   EFI_SUCCESS  *Manifest written.
//   other        ReadImageVolumeFile's or ParseRunManifest's status.
[[nodiscard]] EFI_STATUS LoadRunManifest(EFI_HANDLE ImageHandle, QV_RUN_MANIFEST *Manifest);

// Path is Directory followed by Name, within Chars characters.
[[nodiscard]] EFI_STATUS RunFilePath(const CHAR16 *Directory, const CHAR16 *Name, CHAR16 *Path, UINTN Chars);
