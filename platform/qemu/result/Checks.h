// The result application's checks and their tally. Every check prints one marker line,
// "check PASS WHAT" or "check FAIL WHAT", and the summary counts them.
#pragma once

#include "RunManifest.h"
#include "uefi/Uefi.h"

// Counts one check and prints its line; Format describes what was checked, as UnicodeSPrint formats.
VOID Check(BOOLEAN Ok, const CHAR16 *Format, ...);
// Checks passed and failed so far.
UINTN ChecksPassed();
UINTN ChecksFailed();

// The load recorder's records: every driver of the manifest started once with its status, and the
// boot-phase facts the EndOfDxe helper relies on.
VOID CheckDriverLoads(const QV_RUN_MANIFEST &Manifest);
// Starts every application of the manifest from \qv\apps and compares what it returns.
VOID CheckApplications(EFI_HANDLE ImageHandle, const QV_RUN_MANIFEST &Manifest);
// Handle counts and variables the manifest names.
VOID CheckState(const QV_RUN_MANIFEST &Manifest);
// Our device-path text against the firmware's, both ways, for every path the boot offers and every
// text of the corpus file (QV_RUN_TEXTS_PATH on the volume of ImageHandle), when there is one.
VOID CheckDevicePathTexts(EFI_HANDLE ImageHandle);
// The PCD shim: its interfaces in place, the configuration's tokens (the stand-in's record next to
// the drivers) answered by it, and OVMF's own values as they were before the drivers ran.
VOID CheckPcdShim(EFI_HANDLE ImageHandle);
