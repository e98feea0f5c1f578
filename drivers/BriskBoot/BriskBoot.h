// BriskBoot's steps, shared by the image's entry point and the unit tests.
#pragma once

#include "FastBoot.h"
#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// ---- CMOS (standard bank at ports 0x70/0x71, extended bank at 0x72/0x73)
UINT8 ReadStandardCmos(UINT8 Index);
UINT8 ReadExtendedCmos(UINT8 Index);
// Read-modify-write of bit 0 of extended byte 0x6B; the byte's other bits belong to others.
VOID SetFastBootFlag();
VOID ClearFastBootFlag();

// ---- The decision
// Runs RunFastBootDecision once EFI_VARIABLE_ARCH_PROTOCOL is there (at once when it is already).
//   EFI_SUCCESS            armed (and, with the variable services there, already run).
//   anything else          CreateEvent's or RegisterProtocolNotify's status; nothing is left armed.
[[nodiscard]] EFI_STATUS ArmFastBootDecision();
// Runs the conditions in order and installs the full-boot marker at the first that fails; then,
// on the fast path, arms the password check, FAST_BOOT_PROTOCOL and the SATA hint; then writes the
// status now or when the start trigger arrives.
VOID RunFastBootDecision();
// Installs the full-boot marker unless one is installed already.
VOID InstallFullBootMarker();
// The status variable and the CMOS flag, as the start trigger wants them.
VOID WriteFastBootStatus();
// Writes the status now when the start trigger is present, else when it arrives.
VOID ArmFastBootStatus();

// ---- The power-on password
// What a "PowerOnPW" lookup answered: a password is set, there is none, or the answer is unusable.
enum QV_POWER_ON_PASSWORD : UINT8 {
  QvPowerOnPasswordNone = 0,
  QvPowerOnPasswordSet = 1,
  QvPowerOnPasswordUnknown = 2,
};
QV_POWER_ON_PASSWORD ClassifyPowerOnPasswordLookup(EFI_STATUS Status, UINT64 Count);
// Looks the password up at once when the security settings service is there, else when it arrives,
// and installs the marker unless the lookup shows that no power-on password is set.
//   EFI_SUCCESS            looked up, or armed for the service's arrival.
//   anything else          CreateEvent's or RegisterProtocolNotify's status; no check is armed.
[[nodiscard]] EFI_STATUS ArmPowerOnPasswordCheck();

// ---- The SATA port hint
// What a walk of a path (Size bytes at Path) found: the first SATA node's port, a hard-drive media
// node but no SATA node, or neither. A node shorter than 4 bytes or running past Size ends the walk
// as "neither", whatever was seen before.
enum QV_SATA_PATH_KIND : UINT8 {
  QvSataPathNone = 0,
  QvSataPathPort = 1,
  QvSataPathHardDrive = 2,
};
QV_SATA_PATH_KIND ClassifySataHintPath(const VOID *Path, UINTN Size, UINT16 *Port);
// Registers (without signalling) for BOOT_PHASE_SIGNAL_PROTOCOL, whose arrival gives the hint.
//   EFI_SUCCESS            armed.
//   anything else          CreateEvent's or RegisterProtocolNotify's status; no hint will be given.
[[nodiscard]] EFI_STATUS ArmSataPortHint();
// Walks QV_UefiBootOrder and sets the SATA port mask PCD for the first port found.
VOID GiveSataPortHint();

// ---- The fast boot service
// Off the fast path returns at once, flag untouched; otherwise boots the lists' internal disks and,
// when control comes back, clears the flag.
VOID BootInternalDisks();
// The BBS index (first 16 bits of the optional data); FALSE when there are fewer than 2 bytes.
BOOLEAN GetBbsIndex(const QV_LOAD_OPTION *Option, UINT16 *Index);

// ---- FAST_BOOT_PROTOCOL
// On a new handle.
//   EFI_SUCCESS            installed.
//   anything else          InstallMultipleProtocolInterfaces's status.
[[nodiscard]] EFI_STATUS InstallFastBootProtocol();
