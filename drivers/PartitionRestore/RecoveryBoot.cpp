// BootRecoveryPartition: find a target (UEFI first, then legacy), prepare the console and the drive,
// start it.
#include "PartitionRestoreDriver.h"
#include "kit/Status.h"

QV_RECOVERY_LAUNCH mRecoveryLaunch;

EFI_STATUS BootRecoveryPartitionSteps() {
  if (mRecoveryLaunch == nullptr) return EFI_NOT_READY;
  EFI_HANDLE UefiHandle = FindUefiRecoveryHandle();
  EFI_HANDLE LegacyHandle = UefiHandle == nullptr ? FindLegacyRecoveryHandle() : nullptr;
  // Nothing to start: OS recovery must see a failure, or it resets and asks again every boot.
  if (UefiHandle == nullptr && LegacyHandle == nullptr) return EFI_NOT_FOUND;
  SetLargestGraphicsMode();
  CheckSelfEncryptingDrives();
  if (UefiHandle != nullptr) return BootUefiRecovery(UefiHandle);
  RETURN_IF_ERROR(ArmRecoveryMailbox());
  return BootLegacyRecovery(LegacyHandle);
}
