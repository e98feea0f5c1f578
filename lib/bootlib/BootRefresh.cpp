// Reconciling the stored Boot#### options with the devices present: options are created for new
// devices, renamed, restored from their backups, and taken out of BootOrder when their device is
// gone. Every write is skipped when the stored bytes would not change, so a machine that did not
// change boots again without a single write.
#include "bootlib/BootEnumeration.h"

#include "FastBoot.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/OptionTag.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortForm.h"
#include "bootlib/ShortFormMerge.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "kit/Variable.h"

namespace {

VOID (*mBootRefreshDoneHook)() = nullptr;

BOOLEAN IsFullBootMarkerInstalled() {
  VOID *Marker = nullptr;
  return !EFI_ERROR(LocateProtocolByGuid(&gQvFullBootMarkerGuid, nullptr, &Marker)) ? TRUE : FALSE;
}

BOOLEAN IsBbsPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP ? TRUE : FALSE;
}

BOOLEAN IsBound(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_BOUND) != 0 ? TRUE : FALSE; }
BOOLEAN IsCoreCreated(const QV_LOAD_OPTION &Option) {
  return (Option.TagData & QV_TAG_CORE_CREATED) != 0 ? TRUE : FALSE;
}

// Once vanished options are out, a bound option counts as active whatever its stored attributes: the boot
// order core switches bound options off and on through its own list.
UINT32 ComparedAttributes(const QV_LOAD_OPTION &Option) {
  return IsBound(Option) ? LOAD_OPTION_ACTIVE : Option.Attributes;
}

BOOLEAN IsReserved(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Option) {
  return IsReservedDescription(State.Policy, Option.Description);
}

BOOLEAN IsDevicePresent(const QV_REFRESH_STATE &State, UINT32 TagData) {
  return FindPresentPolicyDevice(State.Policy, QvTagDeviceId(TagData)) != nullptr ? TRUE : FALSE;
}

VOID TakeOutOfBootOrder(UINT64 Number) { (void)DeleteOrderEntry(Number, QV_OPTION_TYPE_BOOT); }

// ---- The candidates
VOID FindCandidates(QV_REFRESH_STATE *State) { State->Candidates = EnumerateBootCandidates(&State->CandidateCount); }

// ---- Bound options whose device is gone
BOOLEAN HasCandidateLike(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Option) {
  UINTN PathSize = GetDevicePathSize(Option.FilePath);
  for (UINTN Index = 0; Index < State.CandidateCount; ++Index) {
    const QV_LOAD_OPTION &Candidate = State.Candidates[Index];
    if (Candidate.OptionType != Option.OptionType || StrCmp(Candidate.Description, Option.Description) != 0) continue;
    if (GetDevicePathSize(Candidate.FilePath) == PathSize &&
        CompareMem(Candidate.FilePath, Option.FilePath, PathSize) == 0)
      return TRUE;
  }
  return FALSE;
}

// A bound option whose device went away comes back from its backup while the policy still has the
// device; otherwise it leaves BootOrder. A backup that does not read as an option is deleted.
VOID RestoreOrTakeOut(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Option) {
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Option.OptionNumber, Backup)) ||
      EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Option.OptionNumber, Name)))
    return;
  QV_LOAD_OPTION Copy{};
  EFI_STATUS Status = ReadLoadOption(Backup, &Copy, &gQvVendorGuid);
  (void)FreeLoadOption(&Copy);
  if (Status == EFI_INVALID_PARAMETER) (void)DeleteVariable(Backup, &gQvVendorGuid);
  if (EFI_ERROR(Status) || !IsDevicePresent(State, Option.TagData)) {
    if (Status != EFI_OUT_OF_RESOURCES) TakeOutOfBootOrder(Option.OptionNumber);
    return;
  }
  UINTN Size = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Backup, &gQvVendorGuid, &Size));
  if (!Data || EFI_ERROR(SetVariableIfChanged(Name, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Size, Data.Get())))
    return;
  (void)DeleteVariable(Backup, &gQvVendorGuid);
}

VOID CheckBoundOption(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Option) {
  if (IsBbsPath(Option.FilePath) || !IsBound(Option)) return;
  if (IsCoreCreated(Option)) {
    if (!IsDevicePresent(State, Option.TagData)) TakeOutOfBootOrder(Option.OptionNumber);
    return;
  }
  if (!HasCandidateLike(State, Option)) RestoreOrTakeOut(State, Option);
}

// Walks a copy of BootOrder, so that taking a number out never skips the next one.
VOID CheckStoredOptions(const QV_REFRESH_STATE &State) {
  UINTN Size = 0;
  PoolPtr<UINT8> Order(static_cast<UINT8 *>(GetVariableAlloc(EFI_BOOT_ORDER_NAME, &gEfiGlobalVariableGuid, &Size)));
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    UINT16 Number = (UINT16)(Order.Get()[Index * 2] | (Order.Get()[Index * 2 + 1] << 8));
    QV_LOAD_OPTION Option{};
    if (EFI_ERROR(ReadBootOption(Number, &Option))) continue;
    CheckBoundOption(State, Option);
    (void)FreeLoadOption(&Option);
  }
}

// ---- The stored options, and the marker on the candidates
VOID LoadStoredOptions(QV_REFRESH_STATE *State) {
  for (UINTN Index = 0; Index < State->CandidateCount; ++Index) {
    QV_LOAD_OPTION &Candidate = State->Candidates[Index];
    PoolPtr<UINT8> Marker(static_cast<UINT8 *>(AllocateCopyPool(sizeof(EFI_GUID), &gQvAutoCreatedOptionGuid)));
    if (!Marker) continue;
    FreePool(Candidate.OptionalData);
    Candidate.OptionalData = Marker.Release();
    Candidate.OptionalDataSize = sizeof(EFI_GUID);
  }
  State->Stored = GetAllBootOptions(&State->StoredCount);
  if (State->Stored == nullptr) return;
  State->StoredState =
      static_cast<QV_STORED_OPTION_STATE *>(AllocateZeroPool(State->StoredCount * sizeof(QV_STORED_OPTION_STATE)));
  if (State->StoredState != nullptr) return;
  // Without room to track the stored options the later steps are skipped: with the candidates gone
  // too, nothing is removed, and nothing is created a second time.
  (void)FreeLoadOptions(State->Stored, State->StoredCount);
  State->Stored = nullptr;
  State->StoredCount = 0;
  (void)FreeLoadOptions(State->Candidates, State->CandidateCount);
  State->Candidates = nullptr;
  State->CandidateCount = 0;
}

// ---- Options of the library's own that lost their device
VOID ReviewStoredOption(QV_REFRESH_STATE *State, UINTN Index) {
  const QV_LOAD_OPTION &Option = State->Stored[Index];
  if (IsReserved(*State, Option) || IsBbsPath(Option.FilePath)) return;
  BOOLEAN Vanished = FALSE;
  if (IsUsbOption(&Option) && !IsBound(Option)) {
    Vanished = FindEqualCandidate(State, &Option, FALSE) < 0;
  } else if (IsShortFormPath(Option.FilePath) || HasOnlyAutoCreatedMarker(&Option)) {
    if (IsShortFormPath(Option.FilePath) && MergeShortFormOption(State, Index)) return;
    Vanished = FindEqualCandidate(State, &State->Stored[Index], TRUE) < 0 && !IsBound(State->Stored[Index]);
  }
  if (!Vanished) return;
  TakeOutOfBootOrder(State->Stored[Index].OptionNumber);
  State->StoredState[Index].Gone = TRUE;
}

VOID RemoveVanishedOptions(QV_REFRESH_STATE *State) {
  for (UINTN Index = 0; Index < State->StoredCount; ++Index) {
    if (!State->StoredState[Index].Gone) ReviewStoredOption(State, Index);
  }
}

// ---- A bound option of a candidate's device takes the candidate's description
BOOLEAN IsRenameOf(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Candidate, const QV_LOAD_OPTION &Option) {
  if (IsReserved(State, Option) || !IsBound(Option) || IsCoreCreated(Option)) return FALSE;
  if (!QvDeviceClassMatches(QvTagDeviceClass(Candidate.TagData), Option.TagData)) return FALSE;
  if (ComparedAttributes(Option) != Candidate.Attributes) return FALSE;
  if (StrCmp(Candidate.Description, Option.Description) == 0) return FALSE;
  // Equal but for the description: compare the rest through a key carrying the option's text.
  QV_LOAD_OPTION Key = Candidate;
  Key.Description = Option.Description;
  return IsSameOption(&Key, &Option, FALSE);
}

VOID RenameOptions(QV_REFRESH_STATE *State) {
  for (UINTN C = 0; C < State->CandidateCount; ++C) {
    const QV_LOAD_OPTION &Candidate = State->Candidates[C];
    for (UINTN S = 0; S < State->StoredCount; ++S) {
      QV_LOAD_OPTION &Option = State->Stored[S];
      if (State->StoredState[S].Gone || !IsRenameOf(*State, Candidate, Option)) continue;
      PoolPtr<CHAR16> Text = StrDuplicate(Candidate.Description);
      if (!Text) continue;
      FreePool(Option.Description);
      Option.Description = Text.Release();
      (void)UpdateLoadOption(&Option);
    }
  }
}

// ---- Candidates no stored option stands for become options
BOOLEAN IsStoredAs(const QV_REFRESH_STATE &State, const QV_LOAD_OPTION &Candidate) {
  for (UINTN Index = 0; Index < State.StoredCount; ++Index) {
    const QV_LOAD_OPTION &Option = State.Stored[Index];
    if (State.StoredState[Index].Gone || ComparedAttributes(Option) != Candidate.Attributes) continue;
    if (IsSameOption(&Candidate, &Option, FALSE)) return TRUE;
  }
  return FALSE;
}

// A stored short form that points at the candidate's device stands for it. As the maker's boot
// manager has always counted it, an expansion through a SATA node covers a candidate only on
// port-multiplier port 0.
BOOLEAN IsCoveredByShortForm(QV_REFRESH_STATE *State, const QV_LOAD_OPTION &Candidate) {
  for (UINTN Index = 0; Index < State->StoredCount; ++Index) {
    if (State->StoredState[Index].Gone || (State->Stored[Index].TagData & QV_TAG_SHORT_FORM) == 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandStoredOption(State, Index);
    if (Expanded == nullptr) continue;
    const SATA_DEVICE_PATH *Sata = FindSataNode(Expanded);
    if (Sata != nullptr && Sata->PortMultiplierPortNumber != 0) continue;
    if (DevicePathMatches(Candidate.FilePath, Expanded, FALSE)) return TRUE;
  }
  return FALSE;
}

// The number of a "Boot####" name in its canonical form (upper-case digits): parsed, then built again
// and compared, so that "BootOrder", "BootNext" or a lower-case copy never counts.
BOOLEAN ParseBootOptionName(const CHAR16 *Name, UINT16 *Number) {
  UINT16 Parsed = 0;
  UINT32 Type = 0;
  CHAR16 Canonical[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(ParseOptionVariableName(Name, &Parsed, &Type)) || Type != QV_OPTION_TYPE_BOOT ||
      EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Parsed, Canonical)) || StrCmp(Canonical, Name) != 0)
    return FALSE;
  *Number = Parsed;
  return TRUE;
}

BOOLEAN IsListed(const PoolPtr<VOID> &Order, UINTN Size, UINT16 Number) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Order.Get());
  for (UINTN Index = 0; Bytes != nullptr && Index + 1 < Size; Index += 2) {
    if ((UINT16)(Bytes[Index] | Bytes[Index + 1] << 8) == Number) return TRUE;
  }
  return FALSE;
}

// The Boot#### variables that BootOrder does not list, gathered by one walk of the store a refresh:
// a walk for each new option would cost a pass over the whole store per device on a first boot.
struct QV_UNLISTED_OPTIONS {
  PoolPtr<UINT16> Numbers;
  UINTN Count = 0;
  UINTN Capacity = 0;
};

BOOLEAN AppendNumber(QV_UNLISTED_OPTIONS *Unlisted, UINT16 Number) {
  if (Unlisted->Count == Unlisted->Capacity) {
    UINTN Capacity = Unlisted->Capacity == 0 ? 8 : Unlisted->Capacity * 2;
    PoolPtr<UINT16> Larger(static_cast<UINT16 *>(AllocatePool(Capacity * sizeof(UINT16))));
    if (!Larger) return FALSE;
    if (Unlisted->Count != 0) CopyMem(Larger.Get(), Unlisted->Numbers.Get(), Unlisted->Count * sizeof(UINT16));
    Unlisted->Numbers = static_cast<PoolPtr<UINT16> &&>(Larger);
    Unlisted->Capacity = Capacity;
  }
  Unlisted->Numbers.Get()[Unlisted->Count++] = Number;
  return TRUE;
}

// With UnlistedOnly FALSE, every Boot#### the store holds.
VOID CollectUnlistedOptions(QV_UNLISTED_OPTIONS *Unlisted, BOOLEAN UnlistedOnly = TRUE) {
  if (gRT->GetNextVariableName == nullptr) return;
  UINTN Capacity = 64;
  PoolPtr<CHAR16> Name(static_cast<CHAR16 *>(AllocateZeroPool(Capacity * sizeof(CHAR16))));
  if (!Name) return;
  PoolPtr<VOID> Order;
  UINTN OrderSize = 0;
  (void)GetEfiGlobalVariable2(EFI_BOOT_ORDER_NAME, Order.Receive(), &OrderSize);
  EFI_GUID Guid = {};
  for (;;) {
    UINTN Size = Capacity * sizeof(CHAR16);
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Grow and ask again from the same name; the walk must not lose its place.
      UINTN Needed = Size / sizeof(CHAR16) + 1;
      PoolPtr<CHAR16> Larger(static_cast<CHAR16 *>(AllocateZeroPool(Needed * sizeof(CHAR16))));
      if (!Larger) return;
      CopyMem(Larger.Get(), Name.Get(), Capacity * sizeof(CHAR16));
      Name = static_cast<PoolPtr<CHAR16> &&>(Larger);
      Capacity = Needed;
      continue;
    }
    if (EFI_ERROR(Status)) return;
    UINT16 Found = 0;
    if (!(Guid == gEfiGlobalVariableGuid) || !ParseBootOptionName(Name.Get(), &Found) ||
        (UnlistedOnly && IsListed(Order, OrderSize, Found)))
      continue;
    if (!AppendNumber(Unlisted, Found)) return;
  }
}

// A stored Boot#### that left BootOrder but still holds exactly this candidate. A device that comes
// back gets its old option again, instead of a new number beside an orphaned copy. The number found
// leaves the set, since it is listed again.
BOOLEAN TakeUnlistedOptionLike(QV_UNLISTED_OPTIONS *Unlisted, const QV_LOAD_OPTION &Candidate, UINT16 *Number) {
  for (UINTN Index = 0; Index < Unlisted->Count; ++Index) {
    UINT16 Found = Unlisted->Numbers.Get()[Index];
    QV_LOAD_OPTION Stored{};
    if (EFI_ERROR(ReadBootOption(Found, &Stored))) continue;
    BOOLEAN Same = IsSameOption(&Stored, &Candidate, TRUE);
    (void)FreeLoadOption(&Stored);
    if (!Same) continue;
    Unlisted->Numbers.Get()[Index] = Unlisted->Numbers.Get()[--Unlisted->Count];
    *Number = Found;
    return TRUE;
  }
  return FALSE;
}

// AddLoadOption at the end of BootOrder, except that the variable is not rewritten when it already
// holds the option, and an unlisted option that holds it exactly is listed again.
VOID AddOption(QV_UNLISTED_OPTIONS *Unlisted, QV_LOAD_OPTION *Candidate) {
  UINT16 Number = 0;
  if (TakeUnlistedOptionLike(Unlisted, *Candidate, &Number)) {
    if (!EFI_ERROR(InsertOptionNumber(EFI_BOOT_ORDER_NAME, Number, MAX_UINTN))) Candidate->OptionNumber = Number;
    return;
  }
  if (EFI_ERROR(FindFreeOptionNumber(EFI_BOOT_ORDER_NAME, &Number))) return;
  if (EFI_ERROR(InsertOptionNumber(EFI_BOOT_ORDER_NAME, Number, MAX_UINTN))) return;
  Candidate->OptionNumber = Number;
  if (!EFI_ERROR(UpdateLoadOption(Candidate))) return;
  (void)DeleteOrderEntry(Number, QV_OPTION_TYPE_BOOT);
  Candidate->OptionNumber = QV_OPTION_NUMBER_UNASSIGNED;
}

VOID AddNewOptions(QV_REFRESH_STATE *State) {
  QV_UNLISTED_OPTIONS Unlisted;
  BOOLEAN Collected = FALSE;
  for (UINTN Index = 0; Index < State->CandidateCount; ++Index) {
    QV_LOAD_OPTION &Candidate = State->Candidates[Index];
    if (IsStoredAs(*State, Candidate) || IsCoveredByShortForm(State, Candidate)) continue;
    // Gathered before the first new option is listed: the options written here are listed anyway.
    if (!Collected) CollectUnlistedOptions(&Unlisted);
    Collected = TRUE;
    AddOption(&Unlisted, &Candidate);
  }
}

// The reconciliation itself; what it allocated is freed on return, before the hook runs.
VOID ReconcileBootOptions() {
  QV_REFRESH_STATE State;
  (void)LocateProtocol(&State.Policy);
  FindCandidates(&State);
  CheckStoredOptions(State);
  LoadStoredOptions(&State);
  RemoveVanishedOptions(&State);
  RenameOptions(&State);
  AddNewOptions(&State);
}

} // namespace

VOID RefreshBootOptions() {
  if (gBS == nullptr || gRT == nullptr || !IsFullBootMarkerInstalled()) return;
  ReconcileBootOptions();
  if (mBootRefreshDoneHook != nullptr) mBootRefreshDoneHook();
}

VOID SetBootRefreshDoneHook(VOID (*Hook)()) { mBootRefreshDoneHook = Hook; }

// A launch reuses the number of an option already stored, listed or not.
BOOLEAN FindStoredBootOption(const QV_LOAD_OPTION &Key, BOOLEAN CompareAttributes, BOOLEAN UnlistedOnly,
                             UINT16 *Number) {
  QV_UNLISTED_OPTIONS Stored;
  CollectUnlistedOptions(&Stored, UnlistedOnly);
  for (UINTN Index = 0; Index < Stored.Count; ++Index) {
    QV_LOAD_OPTION Option{};
    if (EFI_ERROR(ReadBootOption(Stored.Numbers.Get()[Index], &Option))) continue;
    BOOLEAN Same = IsSameOption(&Option, &Key, CompareAttributes);
    (void)FreeLoadOption(&Option);
    if (!Same) continue;
    *Number = Stored.Numbers.Get()[Index];
    return TRUE;
  }
  return FALSE;
}
