// The module state the list passes leave for the setup lists, one per list.
#include "UefiPass.h"

#include "kit/Memory.h"

UEFI_PASS_STATE mUefiPass;
UEFI_PASS_STATE mLegacyPass;

UEFI_PASS_STATE &PassState(QV_LIST_KIND Kind) { return Kind == QvListLegacy ? mLegacyPass : mUefiPass; }

VOID ReleasePassState(QV_LIST_KIND Kind) {
  UEFI_PASS_STATE &State = PassState(Kind);
  for (UINTN Index = 0; Index < State.CandidateCount; ++Index) {
    FreePool(State.Candidates[Index].Description);
    FreePool(State.Candidates[Index].DevicePath);
  }
  FreePool(State.Candidates);
  FreePool(State.PlatformOrder);
  FreePool(State.BoundDevices);
  ZeroMem(&State, sizeof(State));
}

VOID ReleaseUefiPassState() {
  ReleasePassState(QvListUefi);
  ReleasePassState(QvListLegacy);
}
