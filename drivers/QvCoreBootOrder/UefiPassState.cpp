// The module state the UEFI pass leaves for the setup lists.
#include "UefiPass.h"

#include "kit/Memory.h"

UEFI_PASS_STATE mUefiPass;

VOID ReleaseUefiPassState() {
  for (UINTN Index = 0; Index < mUefiPass.CandidateCount; ++Index) {
    FreePool(mUefiPass.Candidates[Index].Description);
    FreePool(mUefiPass.Candidates[Index].DevicePath);
  }
  FreePool(mUefiPass.Candidates);
  FreePool(mUefiPass.PlatformOrder);
  FreePool(mUefiPass.BoundDevices);
  ZeroMem(&mUefiPass, sizeof(mUefiPass));
}
