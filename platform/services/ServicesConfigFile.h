// The stand-in's configuration on firmware that publishes no configuration table (OVMF): the same
// record, in a file next to the stand-in's image that the run script writes from the scenario.
#pragma once

#include "ServicesConfig.h"
#include "kit/Memory.h"

// The file's name, in the directory the stand-in's image was loaded from.
inline constexpr CHAR16 QV_SERVICES_CONFIG_FILE_NAME[] = u"QvPlatformServices.cfg";

// Reads and parses the record from the file next to ImageHandle's image, through the simple file
// system of the image's device, and records "Config file" or "Config rejected (STATUS)".
//   EFI_SUCCESS    *Settings written; the record stays in pool for the boot, as the settings point into it.
//   EFI_NOT_FOUND  no such file, or the image has no file path or file system to look in; nothing
//                  recorded.
//   anything else  the file could not be read, or ParseServicesConfig's status for its bytes.
[[nodiscard]] EFI_STATUS ReadServicesConfigFile(EFI_HANDLE ImageHandle, QV_SERVICES_SETTINGS *Settings);
// The file's bytes alone, for the run's other platform drivers (the PCD shim, the triggers
// installer) that read the same record; nothing recorded. EFI_NOT_FOUND as above.
[[nodiscard]] EFI_STATUS ReadServicesConfigRecord(EFI_HANDLE ImageHandle, PoolPtr<UINT8> *Bytes, UINTN *Size);
