#include "OrderSteps.h"

#include "bootlib/OrderRecord.h"
#include "kit/Memory.h"

namespace {

const ORDER_STEP_OPTION *FindOption(const ORDER_STEPS_INPUT &Input, UINT16 Number) {
  for (UINTN Index = 0; Index < Input.OptionCount; ++Index) {
    if (Input.Options[Index].OptionNumber == Number) return &Input.Options[Index];
  }
  return nullptr;
}

BOOLEAN IsCandidate(const ORDER_STEPS_INPUT &Input, UINT16 Number) {
  const ORDER_STEP_OPTION *Option = FindOption(Input, Number);
  return Option != nullptr && Option->Candidate;
}

// An option with the Excluded bit is never added to a list (it may stay where it already is).
BOOLEAN IsExcluded(const ORDER_STEPS_INPUT &Input, UINT16 Number) {
  const ORDER_STEP_OPTION *Option = FindOption(Input, Number);
  return Option != nullptr && Option->Excluded;
}

BOOLEAN IsNetwork(const ORDER_STEPS_INPUT &Input, UINT16 Number) {
  const ORDER_STEP_OPTION *Option = FindOption(Input, Number);
  return Option != nullptr && Option->Network;
}

BOOLEAN IsBoundNumber(const ORDER_STEPS_INPUT &Input, UINT16 Number) {
  for (UINTN Index = 0; Index < Input.BoundCount; ++Index) {
    if (Input.BoundNumbers[Index] == Number) return TRUE;
  }
  return FALSE;
}

UINTN CandidateCount(const ORDER_STEPS_INPUT &Input) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Input.OptionCount; ++Index) {
    if (Input.Options[Index].Candidate) ++Count;
  }
  return Count;
}

BOOLEAN IsListed(const QV_ORDER_RECORD &List, UINT16 Number) { return FindOrderRecordEntry(&List, Number) >= 0; }
BOOLEAN IsFull(const QV_ORDER_RECORD &List) { return List.Count >= QV_ORDER_MAX_ENTRIES; }

// Position is settled once at the end, so the entry operations leave it alone.
VOID Append(QV_ORDER_RECORD *List, UINT16 Number) {
  List->Items[List->Count] = Number;
  List->Enabled[List->Count] = 1;
  ++List->Count;
}

VOID RemoveAt(QV_ORDER_RECORD *List, UINTN Place) {
  for (UINTN Index = Place; Index + 1 < List->Count; ++Index) {
    List->Items[Index] = List->Items[Index + 1];
    List->Enabled[Index] = List->Enabled[Index + 1];
  }
  --List->Count;
  List->Items[List->Count] = 0;
  List->Enabled[List->Count] = 0;
}

VOID Swap(QV_ORDER_RECORD *List, UINTN A, UINTN B) {
  UINT16 Item = List->Items[A];
  UINT8 Enabled = List->Enabled[A];
  List->Items[A] = List->Items[B];
  List->Enabled[A] = List->Enabled[B];
  List->Items[B] = Item;
  List->Enabled[B] = Enabled;
}

// A candidate on the device of a listed platform entry is that entry's option in other clothes: the
// platform entry already stands for the device, so the candidate is not listed beside it.
BOOLEAN OnListedPlatformDevice(const ORDER_STEPS_INPUT &Input, const QV_ORDER_RECORD &List,
                               const ORDER_STEP_OPTION &Option) {
  UINTN Entries = Input.PlatformCount < QV_ORDER_STEPS_MAX_PLATFORM ? Input.PlatformCount : QV_ORDER_STEPS_MAX_PLATFORM;
  for (UINTN Entry = 0; Entry < Entries; ++Entry) {
    if ((Option.PlatformDevices >> Entry & 1) != 0 && IsListed(List, Input.PlatformOrder[Entry])) return TRUE;
  }
  return FALSE;
}

// A platform entry stands for an option the pass lists anyway: a candidate, or the option of a
// bound device. Anything else would leave again as stale.
BOOLEAN MayListPlatformEntry(const ORDER_STEPS_INPUT &Input, const QV_ORDER_RECORD &List, UINT16 Number) {
  if (IsListed(List, Number) || IsExcluded(Input, Number)) return FALSE;
  return IsCandidate(Input, Number) || IsBoundNumber(Input, Number);
}

BOOLEAN MayBeListed(const ORDER_STEPS_INPUT &Input, const QV_ORDER_RECORD &List, const ORDER_STEP_OPTION &Option) {
  return !IsListed(List, Option.OptionNumber) && !Option.Excluded && !OnListedPlatformDevice(Input, List, Option);
}

// Step 7: platform order first, then the other candidates in BootOrder order.
VOID RebuildList(const ORDER_STEPS_INPUT &Input, UINT8 ListEnabled, QV_ORDER_RECORD *List) {
  ZeroMem(List, sizeof(*List));
  List->ListEnabled = ListEnabled;
  for (UINTN Index = 0; Index < Input.PlatformCount && !IsFull(*List); ++Index) {
    if (MayListPlatformEntry(Input, *List, Input.PlatformOrder[Index])) Append(List, Input.PlatformOrder[Index]);
  }
  for (UINTN Index = 0; Index < Input.OptionCount && !IsFull(*List); ++Index) {
    const ORDER_STEP_OPTION &Option = Input.Options[Index];
    if (Option.Candidate && MayBeListed(Input, *List, Option)) Append(List, Option.OptionNumber);
  }
}

// A Position that is no permutation of 1..Count would list one entry twice and lose another, so it
// is not applied; the positions are settled at the end like after any rewrite.
BOOLEAN ApplySetupReordering(QV_ORDER_RECORD *List) {
  BOOLEAN Changed = FALSE;
  if (EFI_ERROR(ApplyPendingReordering(List, List, &Changed))) return FALSE;
  return Changed;
}

VOID DropRepeatedItems(QV_ORDER_RECORD *List) {
  for (UINTN Place = 1; Place < List->Count;) {
    if ((UINTN)FindOrderRecordEntry(List, List->Items[Place]) < Place)
      RemoveAt(List, Place);
    else
      ++Place;
  }
}

// Step 8 (a); the count tells step 10 how many entries at the end are new.
UINTN AddMissingPlatformEntries(const ORDER_STEPS_INPUT &Input, QV_ORDER_RECORD *List) {
  UINTN Appended = 0;
  for (UINTN Index = 0; Index < Input.PlatformCount && !IsFull(*List); ++Index) {
    if (!MayListPlatformEntry(Input, *List, Input.PlatformOrder[Index])) continue;
    Append(List, Input.PlatformOrder[Index]);
    ++Appended;
  }
  return Appended;
}

enum LISTED_TWIN { NoListedTwin, LiveListedTwin, ReplaceableListedTwin };

BOOLEAN SameBinding(const ORDER_STEP_OPTION &A, const ORDER_STEP_OPTION &B) {
  return (A.Bound != 0) == (B.Bound != 0) && A.DeviceId == B.DeviceId;
}

// A listed entry whose option has the candidate's path and data under another number. When that
// entry is still a candidate itself, both stay as they are: replacing a live number would make the
// two swap places every boot.
LISTED_TWIN FindListedTwin(const ORDER_STEPS_INPUT &Input, const QV_ORDER_RECORD &List,
                           const ORDER_STEP_OPTION &Candidate, UINTN *Place) {
  LISTED_TWIN Found = NoListedTwin;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    const ORDER_STEP_OPTION *Listed = FindOption(Input, List.Items[Index]);
    if (Listed == nullptr || Listed->OptionNumber == Candidate.OptionNumber || Listed->Twin != Candidate.Twin) continue;
    if (Listed->Candidate) return LiveListedTwin;
    if (Found == NoListedTwin && SameBinding(*Listed, Candidate)) {
      Found = ReplaceableListedTwin;
      *Place = Index;
    }
  }
  return Found;
}

// Step 8 (b). A replaced entry then holds a candidate, so no entry is replaced twice in one pass.
VOID AddMissingCandidates(const ORDER_STEPS_INPUT &Input, QV_ORDER_RECORD *List) {
  for (UINTN Index = 0; Index < Input.OptionCount; ++Index) {
    const ORDER_STEP_OPTION &Option = Input.Options[Index];
    if (!Option.Candidate || !MayBeListed(Input, *List, Option)) continue;
    UINTN Place = 0;
    LISTED_TWIN Twin = FindListedTwin(Input, *List, Option, &Place);
    if (Twin == LiveListedTwin) continue;
    if (Twin == ReplaceableListedTwin) {
      List->Items[Place] = Option.OptionNumber;
      continue;
    }
    if (!IsFull(*List)) Append(List, Option.OptionNumber);
  }
}

// Step 8, both parts; returns the platform entries appended.
UINTN AddMissingEntries(const ORDER_STEPS_INPUT &Input, QV_ORDER_RECORD *List) {
  UINTN PlatformAppended = AddMissingPlatformEntries(Input, List);
  AddMissingCandidates(Input, List);
  return PlatformAppended;
}

// Step 9; TRUE when an entry left.
BOOLEAN RemoveStaleEntries(const ORDER_STEPS_INPUT &Input, QV_ORDER_RECORD *List) {
  BOOLEAN Removed = FALSE;
  for (UINTN Place = 0; Place < List->Count;) {
    UINT16 Number = List->Items[Place];
    if (IsCandidate(Input, Number) || IsBoundNumber(Input, Number)) {
      ++Place;
      continue;
    }
    RemoveAt(List, Place);
    Removed = TRUE;
  }
  return Removed;
}

// Step 10. The number of places that follow is computed signed and clamped, so that neither more
// platform entries than candidates nor a short list makes it reach past the Items.
VOID FollowBootOrder(const ORDER_STEPS_INPUT &Input, UINTN PlatformAppended, QV_ORDER_RECORD *List) {
  UINTN Candidates = CandidateCount(Input);
  INTN Follow = (INTN)Candidates - (INTN)PlatformAppended;
  UINTN Limit = List->Count < Candidates ? List->Count : Candidates;
  if (Follow < 0) Follow = 0;
  if ((UINTN)Follow > Limit) Follow = (INTN)Limit;
  UINTN Place = 0;
  for (UINTN Index = 0; Index < Input.OptionCount && Place < (UINTN)Follow; ++Index) {
    const ORDER_STEP_OPTION &Option = Input.Options[Index];
    if (!Option.Candidate) continue;
    INTN At = FindOrderRecordEntry(List, Option.OptionNumber);
    if (List->Items[Place] != Option.OptionNumber && At >= 0) Swap(List, Place, (UINTN)At);
    ++Place;
  }
}

// Step 11: a stable partition, the order inside each group kept.
VOID MoveNetworkLast(const ORDER_STEPS_INPUT &Input, QV_ORDER_RECORD *List) {
  if (List->Reordered != 0 || List->Count == 0) return;
  QV_ORDER_RECORD Moved = *List;
  UINTN Out = 0;
  for (UINTN Group = 0; Group < 2; ++Group) {
    for (UINTN Place = 0; Place < List->Count; ++Place) {
      if (IsNetwork(Input, List->Items[Place]) != (Group == 1)) continue;
      Moved.Items[Out] = List->Items[Place];
      Moved.Enabled[Out] = List->Enabled[Place];
      ++Out;
    }
  }
  *List = Moved;
}

// What every rewrite leaves: Position 1..Count, and nothing beyond Count.
VOID SettlePositions(QV_ORDER_RECORD *List) {
  for (UINTN Index = 0; Index < QV_ORDER_MAX_ENTRIES; ++Index) {
    if (Index < List->Count) {
      List->Position[Index] = (UINT8)(Index + 1);
      continue;
    }
    List->Position[Index] = 0;
    List->Items[Index] = 0;
    List->Enabled[Index] = 0;
  }
}

} // namespace

VOID MaintainOrderRecord(const ORDER_STEPS_INPUT *Input, const QV_ORDER_RECORD *Stored, QV_ORDER_RECORD *Record,
                         ORDER_STEPS_RESULT *Result) {
  if (Input == nullptr || Record == nullptr || Result == nullptr) return;
  ORDER_STEPS_RESULT Outcome = {};
  QV_ORDER_RECORD List;
  BOOLEAN Readable = Stored != nullptr && Stored->Count <= QV_ORDER_MAX_ENTRIES;
  if (!Readable || Stored->Count == 0) {
    // A list that could not be read is made with UEFI boot on, or a damaged machine would boot
    // nothing; an empty list that was read keeps the user's switch.
    RebuildList(*Input, Readable ? Stored->ListEnabled : (UINT8)1, &List);
    Outcome.Rebuilt = TRUE;
  } else {
    List = *Stored;
    Outcome.ReorderingApplied = ApplySetupReordering(&List);
    DropRepeatedItems(&List);
    UINTN PlatformAppended = AddMissingEntries(*Input, &List);
    // A list that was full until stale entries left takes what is missing now, not on the next boot.
    if (RemoveStaleEntries(*Input, &List)) PlatformAppended += AddMissingEntries(*Input, &List);
    // The order the user just chose is not moved back to the old BootOrder; from now on the
    // automatic network move leaves it alone too.
    if (Outcome.ReorderingApplied)
      List.Reordered = 1;
    else if (!Input->KeepsOwnOrder)
      FollowBootOrder(*Input, PlatformAppended, &List);
  }
  MoveNetworkLast(*Input, &List);
  SettlePositions(&List);
  *Record = List;
  *Result = Outcome;
}
