// Steps 6 to 14 of the list passes around the list record: what the earlier steps found is turned into
// the tables of the pure list steps, and the result is stored, turned into BootOrder and reviewed.
#include "BootOrderService.h"
#include "OrderSteps.h"
#include "UefiPass.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootOrderRebuild.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/Hddp.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

// The list these steps work on; set by UpdateList and WriteList.
QV_LIST_KIND mKind = QvListUefi;
UEFI_PASS_STATE &ListState() { return PassState(mKind); }

// The options the list steps look at: the stored ones, then the listed ones outside BootOrder.
struct LIST_OPTIONS {
  PoolPtr<const QV_LOAD_OPTION *> Records;
  PoolPtr<QV_LOAD_OPTION> Unordered; // read here, for the listed numbers BootOrder lacks
  UINTN UnorderedCount = 0;
  PoolPtr<ORDER_STEP_OPTION> Facts;
  UINTN Count = 0;
  UINTN InBootOrder = 0; // the first records, from BootOrder

  LIST_OPTIONS() = default;
  LIST_OPTIONS(const LIST_OPTIONS &) = delete;
  LIST_OPTIONS &operator=(const LIST_OPTIONS &) = delete;
  ~LIST_OPTIONS() {
    for (UINTN Index = 0; Index < UnorderedCount; ++Index)
      (void)FreeLoadOption(&Unordered.Get()[Index]);
  }
};

BOOLEAN IsCandidate(UINT16 Number) {
  for (UINTN Index = 0; Index < ListState().CandidateCount; ++Index) {
    if (ListState().Candidates[Index].OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

BOOLEAN Holds(const LIST_OPTIONS &List, UINT64 Number) {
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    if (List.Records.Get()[Index]->OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

EFI_STATUS GatherOptions(const STORED_OPTIONS &Stored, const QV_ORDER_RECORD *Listed, LIST_OPTIONS *List) {
  UINTN Capacity = Stored.Count + QV_ORDER_MAX_ENTRIES;
  List->Records.Reset(static_cast<const QV_LOAD_OPTION **>(AllocateZeroPool(Capacity * sizeof(QV_LOAD_OPTION *))));
  List->Unordered.Reset(static_cast<QV_LOAD_OPTION *>(AllocateZeroPool(QV_ORDER_MAX_ENTRIES * sizeof(QV_LOAD_OPTION))));
  List->Facts.Reset(static_cast<ORDER_STEP_OPTION *>(AllocateZeroPool(Capacity * sizeof(ORDER_STEP_OPTION))));
  if (!List->Records || !List->Unordered || !List->Facts) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Stored.Count; ++Index) {
    const QV_LOAD_OPTION &Option = Stored.Options[Index];
    if (IsBootOptionOfKind(&Option, mKind) && !Holds(*List, Option.OptionNumber))
      List->Records.Get()[List->Count++] = &Option;
  }
  List->InBootOrder = List->Count;
  for (UINTN Index = 0; Listed != nullptr && Index < Listed->Count; ++Index) {
    if (Holds(*List, Listed->Items[Index])) continue;
    QV_LOAD_OPTION &Option = List->Unordered.Get()[List->UnorderedCount];
    if (EFI_ERROR(ReadBootOption(Listed->Items[Index], &Option))) continue;
    ++List->UnorderedCount;
    if (IsBootOptionOfKind(&Option, mKind)) List->Records.Get()[List->Count++] = &Option;
  }
  return EFI_SUCCESS;
}

BOOLEAN SamePathAndData(const QV_LOAD_OPTION &A, const QV_LOAD_OPTION &B) {
  if (!CompareDevicePath(A.FilePath, B.FilePath) || A.OptionalDataSize != B.OptionalDataSize) return FALSE;
  return A.OptionalDataSize == 0 || CompareMem(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0;
}

UINT16 TwinOf(const LIST_OPTIONS &List, UINTN Index) {
  for (UINTN Earlier = 0; Earlier < Index; ++Earlier) {
    if (SamePathAndData(*List.Records.Get()[Earlier], *List.Records.Get()[Index])) return (UINT16)Earlier;
  }
  return (UINT16)Index;
}

// The partition a short form names, as the short-form cache holds it. Only read: the cache keeps
// the partitions in the order they were last booted or expanded, and looking one up to compare it
// is neither, so it must not move an entry (and write the cache) every boot.
EFI_DEVICE_PATH_PROTOCOL *CachedPartition(const EFI_DEVICE_PATH_PROTOCOL *ShortForm) {
  UINTN Size = 0;
  PoolPtr<UINT8> Cache(static_cast<UINT8 *>(GetVariableAlloc(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid, &Size)));
  if (!Cache || !IsHddpWellFormed(Cache.Get(), Size)) return nullptr;
  const HARDDRIVE_DEVICE_PATH *Partition = FindHardDriveNode(ShortForm, GetDevicePathSize(ShortForm));
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Instance;
  while (NextHddpInstance(Cache.Get(), Size, &Offset, &Instance)) {
    if (!HardDriveNodesMatch(FindHardDriveNode(Instance.Nodes, Instance.Size), Partition)) continue;
    EFI_DEVICE_PATH_PROTOCOL End;
    SetDevicePathEndNode(&End);
    auto *Path = static_cast<UINT8 *>(AllocatePool(Instance.Size + sizeof(End)));
    if (Path == nullptr) return nullptr;
    CopyMem(Path, Instance.Nodes, Instance.Size);
    CopyMem(Path + Instance.Size, &End, sizeof(End));
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  }
  return nullptr;
}

// A short form is compared by the partition it names, from the cache when it is there.
EFI_DEVICE_PATH_PROTOCOL *ComparablePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!IsShortFormPath(Path)) return DuplicateDevicePath(Path);
  EFI_DEVICE_PATH_PROTOCOL *Full = CachedPartition(Path);
  if (Full != nullptr) return Full;
  Full = DuplicateDevicePath(Path);
  if (Full != nullptr) ExpandShortFormPath(&Full);
  return Full;
}

// A legacy option lies on a platform-order entry's device by the legacy rule.
UINT32 LegacyPlatformDevicesOf(const QV_LOAD_OPTION &Option) {
  UINT32 Devices = 0;
  for (UINTN Entry = 0; Entry < ListState().PlatformOrderCount && Entry < QV_ORDER_STEPS_MAX_PLATFORM; ++Entry) {
    const BOOT_DEVICE_POLICY_NODE *Node = ListState().PlatformOrder[Entry].Node;
    if (Node != nullptr && IsOptionOnNode(*Node, Option, QvListLegacy)) Devices |= 1u << Entry;
  }
  return Devices;
}

UINT32 PlatformDevicesOf(const QV_LOAD_OPTION &Option) {
  if (ListState().PlatformOrderCount == 0) return 0;
  if (mKind == QvListLegacy) return LegacyPlatformDevicesOf(Option);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ComparablePath(Option.FilePath));
  if (!Path) return 0;
  UINT32 Devices = 0;
  for (UINTN Entry = 0; Entry < ListState().PlatformOrderCount && Entry < QV_ORDER_STEPS_MAX_PLATFORM; ++Entry) {
    const EFI_DEVICE_PATH_PROTOCOL *Device = ListState().PlatformOrder[Entry].DevicePath;
    if (Device != nullptr && DevicePathMatches(Device, Path.Get(), TRUE)) Devices |= 1u << Entry;
  }
  return Devices;
}

VOID DescribeOptions(LIST_OPTIONS *List) {
  for (UINTN Index = 0; Index < List->Count; ++Index) {
    const QV_LOAD_OPTION &Option = *List->Records.Get()[Index];
    ORDER_STEP_OPTION &Facts = List->Facts.Get()[Index];
    Facts.OptionNumber = (UINT16)Option.OptionNumber;
    Facts.Twin = TwinOf(*List, Index);
    Facts.DeviceId = QvTagDeviceId(Option.TagData);
    Facts.Bound = (Option.TagData & QV_TAG_BOUND) != 0;
    // Options outside BootOrder were read after the candidates and are never among them.
    Facts.Candidate = Index < List->InBootOrder && IsCandidate(Facts.OptionNumber);
    Facts.Excluded = (Option.TagData & QV_TAG_EXCLUDED) != 0;
    Facts.Network = mKind == QvListLegacy ? IsBbsNetworkEntry(Option.FilePath) : IsNetworkPath(Option.FilePath);
    Facts.PlatformDevices = Facts.Candidate ? PlatformDevicesOf(Option) : 0;
  }
}

} // namespace

VOID UpdateUefiList(UEFI_PASS *Pass) { UpdateList(Pass, QvListUefi); }

VOID UpdateList(UEFI_PASS *Pass, QV_LIST_KIND Kind) {
  if (EFI_ERROR(Pass->Status)) return;
  mKind = Kind;
  QV_ORDER_RECORD Stored;
  BOOLEAN Readable = !EFI_ERROR(ReadOrderRecord(ListVariableName(Kind), &Stored));
  LIST_OPTIONS Options;
  Pass->Status = GatherOptions(Pass->Options, Readable ? &Stored : nullptr, &Options);
  if (EFI_ERROR(Pass->Status)) return;
  DescribeOptions(&Options);

  UINT16 Platform[QV_ORDER_MAX_ENTRIES];
  UINTN PlatformCount = 0;
  for (; PlatformCount < ListState().PlatformOrderCount && PlatformCount < QV_ORDER_MAX_ENTRIES; ++PlatformCount)
    Platform[PlatformCount] = ListState().PlatformOrder[PlatformCount].OptionNumber;
  PoolPtr<UINT16> Bound(static_cast<UINT16 *>(AllocateZeroPool((ListState().BoundDeviceCount + 1) * sizeof(UINT16))));
  if (!Bound) {
    Pass->Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  UINTN BoundCount = 0;
  for (UINTN Index = 0; Index < ListState().BoundDeviceCount; ++Index) {
    if (ListState().BoundDevices[Index].HasOption)
      Bound.Get()[BoundCount++] = ListState().BoundDevices[Index].OptionNumber;
  }

  ORDER_STEPS_INPUT Input = {Options.Facts.Get(), Options.Count,       Platform, PlatformCount, Bound.Get(),
                             BoundCount,          Kind == QvListLegacy};
  ORDER_STEPS_RESULT Result = {};
  MaintainOrderRecord(&Input, Readable ? &Stored : nullptr, &Pass->List, &Result);
  Pass->Rebuilt = Result.Rebuilt;
  Pass->ReorderingApplied = Result.ReorderingApplied;
}

VOID WriteUefiList(UEFI_PASS *Pass) { WriteList(Pass, QvListUefi); }

VOID WriteList(UEFI_PASS *Pass, QV_LIST_KIND Kind) {
  if (EFI_ERROR(Pass->Status)) return;
  // A stored list of another size or with other bytes beyond Count differs too, and is replaced.
  (void)WriteOrderRecordIfChanged(ListVariableName(Kind), &Pass->List, &Pass->Written);
}

VOID RebuildUefiBootOrder(const UEFI_PASS *Pass) {
  if (EFI_ERROR(Pass->Status) || !(Pass->Rebuilt || Pass->ReorderingApplied || Pass->Written)) return;
  (void)RebuildBootOrder();
}

// A listener that moved entries stored the list itself; the record only follows what it stored.
VOID ReviewUefiList(UEFI_PASS *Pass) {
  QV_ORDER_RECORD &List = Pass->List;
  if (EFI_ERROR(Pass->Status) || List.Reordered != 0 || List.Count == 0) return;
  (void)AnnounceProtocol(&gQvUefiListReviewGuid);
  QV_ORDER_RECORD Reviewed;
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Reviewed)) || Reviewed.Count != List.Count) return;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    List.Items[Index] = Reviewed.Items[Index];
    List.Enabled[Index] = Reviewed.Enabled[Index];
  }
}
