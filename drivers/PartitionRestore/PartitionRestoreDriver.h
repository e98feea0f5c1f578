// PartitionRestore's steps, one concern a file: the target search (UEFI then legacy), the console
// mode, the self-encrypting drive check, the mailbox, and the two ways of starting the target.
#pragma once

#include "PartitionRestore.h"
#include "RecoveryProbe.h"
#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// What starts a load option: the boot library's launch routine, set at entry (the unit tests put
// a recorder there).
typedef VOID (*QV_RECOVERY_LAUNCH)(QV_LOAD_OPTION *Option);
extern QV_RECOVERY_LAUNCH mRecoveryLaunch;

// The body of BootRecoveryPartition (statuses as the protocol member's).
[[nodiscard]] EFI_STATUS BootRecoveryPartitionSteps();

// The first SimpleFileSystem handle on a GPT partition that holds one of the two boot managers;
// null when there is none.
EFI_HANDLE FindUefiRecoveryHandle();
// TRUE when Path (null allowed) has a Hard Drive node of a GUID partition.
BOOLEAN HasGptPartitionNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
// TRUE when Path opens for reading from the root of the volume on Handle; everything opened is closed.
BOOLEAN VolumeFileOpens(EFI_HANDLE Handle, const CHAR16 *Path);

// Clears the mailbox, then the first BlockIo disk with the labelled NTFS volume (its start goes into
// the mailbox), else the first non-GPT disk with Storage Security; null when neither exists.
EFI_HANDLE FindLegacyRecoveryHandle();

VOID SetLargestGraphicsMode();
// May not return: a locked self-encrypting drive without the reset marker resets the machine.
VOID CheckSelfEncryptingDrives();

// Each mailbox operation: Legacy Region 2 lookup and UnLock statuses, EFI_SUCCESS once written
// (arming with no LBA writes nothing), EFI_DEVICE_ERROR when the region refused the bytes.
[[nodiscard]] EFI_STATUS ClearRecoveryMailbox();
[[nodiscard]] EFI_STATUS SetRecoveryMailboxLba(UINT32 Lba);
[[nodiscard]] EFI_STATUS ArmRecoveryMailbox();

// Launches A then B on Handle (statuses as the protocol member's for the UEFI path).
[[nodiscard]] EFI_STATUS BootUefiRecovery(EFI_HANDLE Handle);
// Boots Disk through the legacy BIOS (statuses as the protocol member's for the legacy path).
[[nodiscard]] EFI_STATUS BootLegacyRecovery(EFI_HANDLE Disk);
