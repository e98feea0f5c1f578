// Step 4 of both list passes: the options that may be listed. An option is one when it is active, or
// when the core made it for a device (those have no attributes of their own); the policy may still
// have switched its device off, and then the option carries the Excluded bit instead.
#include "UefiPass.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

BOOLEAN MayBeCandidate(const QV_LOAD_OPTION &Option, QV_LIST_KIND Kind) {
  const UINT32 CoreOwned = QV_TAG_BOUND | QV_TAG_CORE_CREATED;
  if (!IsBootOptionOfKind(&Option, Kind)) return FALSE;
  return (Option.Attributes & LOAD_OPTION_ACTIVE) != 0 || (Option.TagData & CoreOwned) == CoreOwned;
}

BOOLEAN IsCandidate(const UEFI_PASS_STATE &State, UINT16 Number) {
  for (UINTN Index = 0; Index < State.CandidateCount; ++Index) {
    if (State.Candidates[Index].OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

VOID Exclude(QV_LOAD_OPTION *Option) {
  if ((Option->TagData & QV_TAG_EXCLUDED) != 0) return;
  Option->TagData |= QV_TAG_EXCLUDED;
  (void)WriteBootOptionIfChanged(Option);
}

[[nodiscard]] EFI_STATUS AddCandidate(UEFI_PASS_STATE &State, const QV_LOAD_OPTION &Option) {
  PoolPtr<CHAR16> Description = StrDuplicate(Option.Description != nullptr ? Option.Description : u"");
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(Option.FilePath));
  if (!Description || !Path) return EFI_OUT_OF_RESOURCES;
  UEFI_CANDIDATE &Candidate = State.Candidates[State.CandidateCount++];
  Candidate.OptionNumber = (UINT16)Option.OptionNumber;
  Candidate.TagData = Option.TagData;
  Candidate.Description = Description.Release();
  Candidate.DevicePath = Path.Release();
  return EFI_SUCCESS;
}

} // namespace

VOID CollectUefiCandidates(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UEFI_PASS *Pass) {
  CollectCandidates(Policy, Pass, QvListUefi);
}

VOID CollectCandidates(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UEFI_PASS *Pass, QV_LIST_KIND Kind) {
  UEFI_PASS_STATE &State = PassState(Kind);
  Pass->Options.Reload();
  if (Pass->Options.Count == 0) return;
  State.Candidates = static_cast<UEFI_CANDIDATE *>(AllocateZeroPool(Pass->Options.Count * sizeof(UEFI_CANDIDATE)));
  if (State.Candidates == nullptr) {
    Pass->Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  for (UINTN Index = 0; Index < Pass->Options.Count; ++Index) {
    QV_LOAD_OPTION &Option = Pass->Options.Options[Index];
    // BootOrder may name a number twice; the option is one candidate, at its first place.
    if (!MayBeCandidate(Option, Kind) || IsCandidate(State, (UINT16)Option.OptionNumber)) continue;
    if (IsSwitchedOffByPolicy(Policy, &Option, Kind)) {
      Exclude(&Option);
      continue;
    }
    // A partial set would make the list steps drop the missing ones as stale.
    if (EFI_ERROR(AddCandidate(State, Option))) {
      Pass->Status = EFI_OUT_OF_RESOURCES;
      return;
    }
  }
}
