// The short-form merge: a stored option whose path starts with a hard-drive node stands for the disk
// that holds that partition, so it takes the place of that disk's candidate, or, when its disk is
// gone, falls back to its backup or leaves.
#include "bootlib/ShortFormMerge.h"

#include "bootlib/BootEnumeration.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortForm.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"

namespace {

// What the expanded path leads to.
struct DEVICE_PROBE {
  BOOLEAN Readable;       // its block device reads its first block
  BOOLEAN HoldsBootables; // a file system or a Load File device is on it
};

BOOLEAN ReadsFirstBlock(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (Media == nullptr || !Media->MediaPresent || Media->BlockSize == 0) return FALSE;
  UINTN Align = Media->IoAlign > 1 ? Media->IoAlign : 1;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(Media->BlockSize + Align)));
  if (!Buffer) return FALSE;
  UINT8 *Aligned = Buffer.Get() + (Align - (UINTN)Buffer.Get() % Align) % Align;
  return !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media->MediaId, 0, Media->BlockSize, Aligned)) ? TRUE : FALSE;
}

BOOLEAN IsOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(gBS->LocateDevicePath(Protocol, &Remaining, &Handle)) ? TRUE : FALSE;
}

DEVICE_PROBE ProbeExpandedDevice(const EFI_DEVICE_PATH_PROTOCOL *Expanded) {
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Expanded);
  EFI_HANDLE Partition = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::Guid, &Remaining, &Partition))) return {};
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Partition, &BlockIo)) || !ReadsFirstBlock(BlockIo)) return {};
  // The expansion connected the partition itself; its file system may still be waiting for a driver.
  (void)gBS->ConnectController(Partition, nullptr, nullptr, TRUE);
  BOOLEAN Holds =
      IsOnPath(Expanded, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid) || IsOnPath(Expanded, &EFI_LOAD_FILE_PROTOCOL::Guid);
  return {TRUE, Holds};
}

// The first candidate whose device the expanded path lies on.
INTN FindCandidateOnPath(const QV_REFRESH_STATE *State, const EFI_DEVICE_PATH_PROTOCOL *Expanded) {
  for (UINTN Index = 0; Index < State->CandidateCount; ++Index) {
    if (DevicePathMatches(State->Candidates[Index].FilePath, Expanded, FALSE)) return (INTN)Index;
  }
  return -1;
}

// An earlier short-form option of this refresh took the place of the candidate of this device. Two
// short-form options on one disk both stand for it: the second must not count as vanished and leave
// BootOrder just because the first already took the candidate, or identical copies could never
// reach the duplicate merge that keeps one of them.
BOOLEAN IsOnAbsorbedDevice(const QV_REFRESH_STATE *State, UINTN Except, const EFI_DEVICE_PATH_PROTOCOL *Expanded) {
  for (UINTN Index = 0; Index < State->StoredCount; ++Index) {
    const QV_STORED_OPTION_STATE &Entry = State->StoredState[Index];
    if (Index == Except || Entry.Gone || Entry.Absorbed == nullptr) continue;
    if (DevicePathMatches(Entry.Absorbed, Expanded, FALSE)) return TRUE;
  }
  return FALSE;
}

INTN FindStoredEqualTo(const QV_REFRESH_STATE *State, const QV_LOAD_OPTION *Candidate, UINTN Except) {
  for (UINTN Index = 0; Index < State->StoredCount; ++Index) {
    if (Index == Except || State->StoredState[Index].Gone) continue;
    if (IsSameOption(&State->Stored[Index], Candidate, FALSE)) return (INTN)Index;
  }
  return -1;
}

EFI_STATUS BackupName(UINT64 Number, CHAR16 (&Name)[QV_OPTION_NAME_LENGTH]) {
  return BuildOptionVariableName(QvOptionNameBootBackup, Number, Name);
}

// The backup copy of Number, written only when it would change.
VOID BackUpOption(UINT64 Number) {
  CHAR16 Source[QV_OPTION_NAME_LENGTH];
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Source)) || EFI_ERROR(BackupName(Number, Backup)))
    return;
  UINTN Size = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Source, &gEfiGlobalVariableGuid, &Size));
  if (Data) (void)SetVariableIfChanged(Backup, &gQvVendorGuid, QV_VARIABLE_ATTRIBUTES, Size, Data.Get());
}

// Takes the option out of BootOrder and deletes its variable; the backup goes too when asked.
VOID DeleteStoredOption(QV_REFRESH_STATE *State, UINTN Index, BOOLEAN WithBackup) {
  QV_LOAD_OPTION &Option = State->Stored[Index];
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  (void)DeleteOrderEntry(Option.OptionNumber, Option.OptionType);
  if (!EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Option.OptionNumber, Name)))
    (void)DeleteVariable(Name, &gEfiGlobalVariableGuid);
  if (WithBackup && !EFI_ERROR(BackupName(Option.OptionNumber, Name))) (void)DeleteVariable(Name, &gQvVendorGuid);
  State->StoredState[Index].Gone = TRUE;
}

// Of the short-form option and a stored option equal to its disk's candidate, the Bound one stays;
// when neither or both are, the short-form one, since the other can be created again. Only the
// library's own option is ever deleted. Returns the index of the option that stays.
UINTN ResolveDuplicate(QV_REFRESH_STATE *State, UINTN ShortForm, const QV_LOAD_OPTION *Candidate) {
  INTN Found = FindStoredEqualTo(State, Candidate, ShortForm);
  if (Found < 0) return ShortForm;
  UINTN Other = (UINTN)Found;
  BOOLEAN ShortBound = (State->Stored[ShortForm].TagData & QV_TAG_BOUND) != 0;
  BOOLEAN OtherBound = (State->Stored[Other].TagData & QV_TAG_BOUND) != 0;
  UINTN Kept = OtherBound && !ShortBound ? Other : ShortForm;
  UINTN Dropped = Kept == ShortForm ? Other : ShortForm;
  if (!HasOnlyAutoCreatedMarker(&State->Stored[Dropped])) return ShortForm;
  BackUpOption(State->Stored[Dropped].OptionNumber);
  DeleteStoredOption(State, Dropped, FALSE);
  return Kept;
}

// The ShortForm bit says the path must be expanded first, so only a path that is one carries it.
VOID MarkShortForm(QV_LOAD_OPTION *Option) {
  if (!IsShortFormPath(Option->FilePath) || (Option->TagData & QV_TAG_SHORT_FORM) != 0) return;
  Option->TagData |= QV_TAG_SHORT_FORM;
  (void)UpdateLoadOption(Option);
}

// The disk is gone (or unreadable): the backup comes back when it is bound or still describes a
// device, otherwise the library's own option leaves with its backup. Another party's option stays.
VOID RestoreOrDrop(QV_REFRESH_STATE *State, UINTN Index) {
  QV_LOAD_OPTION &Option = State->Stored[Index];
  if (!HasOnlyAutoCreatedMarker(&Option)) return;
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(BackupName(Option.OptionNumber, Backup)) ||
      EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Option.OptionNumber, Name)))
    return;
  QV_LOAD_OPTION Copy{};
  EFI_STATUS Status = ReadLoadOption(Backup, &Copy, &gQvVendorGuid);
  // An exhausted pool says nothing about the backup; nothing is deleted on its account.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER) return;
  BOOLEAN Restore =
      !EFI_ERROR(Status) && ((Copy.TagData & QV_TAG_BOUND) != 0 || FindEqualCandidate(State, &Copy, FALSE) >= 0);
  (void)FreeLoadOption(&Copy);
  // A backup that does not read as an option is never restored.
  if (Status == EFI_INVALID_PARAMETER) (void)DeleteVariable(Backup, &gQvVendorGuid);
  if (!Restore) {
    DeleteStoredOption(State, Index, Status == EFI_SUCCESS);
    return;
  }
  UINTN Size = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Backup, &gQvVendorGuid, &Size));
  if (!Data || EFI_ERROR(SetVariableIfChanged(Name, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Size, Data.Get())))
    return;
  (void)DeleteVariable(Backup, &gQvVendorGuid);
  QV_LOAD_OPTION Restored{};
  if (EFI_ERROR(ReadBootOption((UINT16)Option.OptionNumber, &Restored))) return;
  (void)FreeLoadOption(&Option);
  Option = Restored;
  // The expansion was of the option the backup replaced.
  QV_STORED_OPTION_STATE &Entry = State->StoredState[Index];
  FreePool(Entry.Expanded);
  Entry.Expanded = nullptr;
  Entry.ExpandTried = FALSE;
}

} // namespace

const EFI_DEVICE_PATH_PROTOCOL *ExpandStoredOption(QV_REFRESH_STATE *State, UINTN Index) {
  QV_STORED_OPTION_STATE &Entry = State->StoredState[Index];
  if (!Entry.ExpandTried) {
    Entry.ExpandTried = TRUE;
    EFI_DEVICE_PATH_PROTOCOL *Path = DuplicateDevicePath(State->Stored[Index].FilePath);
    ExpandShortFormPath(&Path);
    Entry.Expanded = Path;
  }
  return Entry.Expanded;
}

BOOLEAN MergeShortFormOption(QV_REFRESH_STATE *State, UINTN Index) {
  const EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandStoredOption(State, Index);
  DEVICE_PROBE Probe = Expanded != nullptr ? ProbeExpandedDevice(Expanded) : DEVICE_PROBE{};
  if (!Probe.Readable) {
    RestoreOrDrop(State, Index);
    return TRUE;
  }
  if (!Probe.HoldsBootables) return FALSE;
  INTN Candidate = FindCandidateOnPath(State, Expanded);
  if (Candidate < 0) {
    if (!IsOnAbsorbedDevice(State, Index, Expanded)) return FALSE;
    MarkShortForm(&State->Stored[Index]);
    return TRUE;
  }
  UINTN Kept = ResolveDuplicate(State, Index, &State->Candidates[Candidate]);
  QV_STORED_OPTION_STATE &KeptState = State->StoredState[Kept];
  if (!KeptState.Gone && KeptState.Absorbed == nullptr)
    KeptState.Absorbed = DuplicateDevicePath(State->Candidates[Candidate].FilePath);
  State->DropCandidate((UINTN)Candidate);
  if (!KeptState.Gone) MarkShortForm(&State->Stored[Kept]);
  return TRUE;
}
