// The pieces of a launch that live in their own files: the status codes, the option number, the
// memory-type bins, the encrypted-volume boot value and the settings the gate reads.
#pragma once

#include "BootOrderRecords.h"
#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// Reports Value with Type through the platform's status code protocol; nothing without one.
VOID ReportLaunchStatusCode(UINT32 Type, UINT32 Value);

// TRUE when Path's first node is a BBS node (type 5, subtype 1); FALSE for a null or malformed path.
BOOLEAN IsBbsOptionPath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The Boot#### number Option launches under: the stored number when that variable holds the same
// option, else the number of an equal stored Boot#### (in BootOrder or not), else a free number
// under which a copy of Option is written (not added to BootOrder; Option itself is not changed).
//   EFI_SUCCESS            *Number written.
//   EFI_INVALID_PARAMETER  an argument is null.
//   anything else          the status of FindFreeOptionNumber or WriteLoadOption.
[[nodiscard]] EFI_STATUS ResolveLaunchNumber(const QV_LOAD_OPTION *Option, UINT16 *Number);

// Updates "MemoryTypeInformation" from the current memory use, when the boot mode allows it and both
// the previous bins (the HOB) and the current use (the configuration table) exist.
VOID UpdateMemoryTypeInformation();

// The encrypted-volume boot value saved while an image on an encrypted internal disk runs.
struct QV_ENCRYPTED_VOLUME_STATE {
  BOOLEAN Changed; // the value was set to 2; Saved is to be set back
  UINT32 Saved;
};
// The encrypted-volume step: for an option on an encrypted internal disk (Path is the resolved path,
// or the nodes after the BBS node) sets the boot value to 2 when the platform asks for it, and
// connects the USB host controllers on the fast path.
VOID PrepareEncryptedVolumeBoot(const EFI_DEVICE_PATH_PROTOCOL *Path, QV_ENCRYPTED_VOLUME_STATE *State);
// Sets the saved value back when PrepareEncryptedVolumeBoot changed it.
VOID RestoreEncryptedVolumeBoot(QV_ENCRYPTED_VOLUME_STATE *State);

// The three maker's variables, as the gate sees them for this image.
struct QV_LAUNCH_SETTINGS {
  BOOLEAN UefiListReadable;
  BOOLEAN LegacyListReadable;
  BOOLEAN BootOptionsReadable;
  QV_ORDER_RECORD UefiList;
  QV_ORDER_RECORD LegacyList;
  QV_BOOT_OPTIONS BootOptions;
};
// Read once per image (until RefreshLaunchSettings).
const QV_LAUNCH_SETTINGS *GetLaunchSettings();
