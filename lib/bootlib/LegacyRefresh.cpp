// The legacy option refresh, run when the enumeration's refresh is done: one option per usable BBS
// entry is built, the stored BBS options are brought in line with those (indexes that moved, bound
// options whose device went, options whose entry changed) and the new ones are added at the end of
// BootOrder. Without a legacy BIOS nothing is touched.
#include "BootDevicePolicy.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/OptionTag.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortFormMerge.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "kit/Variable.h"
#include "uefi/PciIo.h"
#include "uefi/PciRootBridgeIo.h"

namespace {

constexpr UINT16 kRenumberedFirst = 21;
constexpr UINT16 kRenumberedLast = 28;
constexpr UINT16 kOnboardLast = 8;

struct BUILT {
  QV_LOAD_OPTION Option;
  UINT16 Index;
};

// The options built from the table this boot, in index order.
struct BUILT_OPTIONS {
  PoolPtr<BUILT> Items;
  UINTN Count = 0;
  BUILT_OPTIONS() = default;
  BUILT_OPTIONS(const BUILT_OPTIONS &) = delete;
  BUILT_OPTIONS &operator=(const BUILT_OPTIONS &) = delete;
  ~BUILT_OPTIONS() {
    for (UINTN Index = 0; Index < Count; ++Index)
      (void)FreeLoadOption(&Items.Get()[Index].Option);
  }
};

struct STORED {
  QV_LOAD_OPTION *Options = nullptr;
  UINTN Count = 0;
  STORED() { Options = GetAllBootOptions(&Count); }
  STORED(const STORED &) = delete;
  STORED &operator=(const STORED &) = delete;
  ~STORED() {
    if (Options != nullptr) (void)FreeLoadOptions(Options, Count);
  }
};

struct REFRESH {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  const BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  BBS_TABLE *Table = nullptr;
  UINT16 Count = 0;
  BUILT_OPTIONS Built;
};

BOOLEAN IsBound(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_BOUND) != 0; }
BOOLEAN IsCoreCreated(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_CORE_CREATED) != 0; }
UINT16 NumberOf(const QV_LOAD_OPTION &Option) { return (UINT16)Option.OptionNumber; }

BOOLEAN IsNetwork(const QV_LOAD_OPTION &Option) {
  QV_BBS_NODE Node;
  return ParseOptionBbsNode(&Option, &Node) && Node.DeviceType == BBS_TYPE_EMBEDDED_NETWORK;
}

// Entry texts are cut at QV_BBS_TEXT_MAX, so they are compared over that many characters: a longer
// description stored by other firmware is the same text, not a change to rewrite every boot.
BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B) {
  return StrnCmp(A != nullptr ? A : u"", B != nullptr ? B : u"", QV_BBS_TEXT_MAX) == 0;
}

// The stored index, as far as the optional data holds one (no bound on the table here).
BOOLEAN StoredIndex(const QV_LOAD_OPTION &Option, UINT16 *Index) { return GetBbsIndex(&Option, 0x10000, Index); }

// A stored option and a built one stand for the same entry: the same description and path but for
// the node's flags; network entries by the device part alone, since their text changes with the ROM.
BOOLEAN EqualsBuilt(const QV_LOAD_OPTION &Stored, const QV_LOAD_OPTION &Built) {
  if (IsNetwork(Stored) && IsNetwork(Built)) return BbsPathsEqual(Stored.FilePath, Built.FilePath, TRUE);
  return SameText(Stored.Description, Built.Description) && BbsPathsEqual(Stored.FilePath, Built.FilePath, FALSE);
}

const BUILT *FindEqualBuilt(const REFRESH &R, const QV_LOAD_OPTION &Stored) {
  for (UINTN Index = 0; Index < R.Built.Count; ++Index) {
    if (EqualsBuilt(Stored, R.Built.Items.Get()[Index].Option)) return &R.Built.Items.Get()[Index];
  }
  return nullptr;
}

// The same kind of device at the same place: the node's type and the nodes after it.
BOOLEAN SameDevice(const QV_LOAD_OPTION &A, const QV_LOAD_OPTION &B) {
  QV_BBS_NODE NodeA, NodeB;
  return ParseOptionBbsNode(&A, &NodeA) && ParseOptionBbsNode(&B, &NodeB) && NodeA.DeviceType == NodeB.DeviceType &&
         BbsPathsEqual(A.FilePath, B.FilePath, TRUE);
}

const BUILT *FindSameDevice(const REFRESH &R, const QV_LOAD_OPTION &Stored) {
  for (UINTN Index = 0; Index < R.Built.Count; ++Index) {
    if (SameDevice(Stored, R.Built.Items.Get()[Index].Option)) return &R.Built.Items.Get()[Index];
  }
  return nullptr;
}

BOOLEAN IsLegacyDeviceListed(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UINT16 DeviceId) {
  if (Policy == nullptr) return FALSE;
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->LegacyDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    if (QvMaskDeviceKey(Node->Key) == DeviceId) return TRUE;
    Node = NextPolicyNode(Policy->LegacyDevices, Node);
  }
  return FALSE;
}

// ---- Writes
// Out of BootOrder, the legacy list and the variable store.
VOID DeleteLegacyOption(UINT16 Number) {
  (void)RemoveOptionNumber(EFI_BOOT_ORDER_NAME, Number);
  QV_ORDER_RECORD List;
  if (!EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &List)) &&
      !EFI_ERROR(RemoveOrderRecordEntry(&List, Number)))
    (void)WriteOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &List);
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (!EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Name)))
    (void)DeleteVariable(Name, &gEfiGlobalVariableGuid);
}

VOID DeleteBackup(UINT16 Number) {
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  if (!EFI_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Number, Backup)))
    (void)DeleteVariable(Backup, &gQvVendorGuid);
}

BOOLEAN HasBackup(UINT16 Number) {
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  UINTN Size = 0;
  if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Number, Backup))) return FALSE;
  PoolPtr<VOID> Data(GetVariableAlloc(Backup, &gQvVendorGuid, &Size));
  return Data ? TRUE : FALSE;
}

// TRUE when the backup reads as an option and was put back as Boot####.
BOOLEAN RestoreFromBackup(UINT16 Number) {
  CHAR16 Backup[QV_OPTION_NAME_LENGTH];
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Number, Backup)) ||
      EFI_ERROR(BuildOptionVariableName(QvOptionNameBoot, Number, Name)))
    return FALSE;
  UINTN Size = 0;
  PoolPtr<VOID> Data(GetVariableAlloc(Backup, &gQvVendorGuid, &Size));
  QV_LOAD_OPTION_VIEW View;
  if (!Data || EFI_ERROR(ParseLoadOption(Data.Get(), Size, &View))) return FALSE;
  return !EFI_ERROR(SetVariableIfChanged(Name, &gEfiGlobalVariableGuid, QV_VARIABLE_ATTRIBUTES, Size, Data.Get()));
}

VOID SetIndex(QV_LOAD_OPTION *Option, UINT16 Index) {
  if (Option->OptionalData == nullptr || Option->OptionalDataSize < 2) return;
  if (Option->OptionalData[0] == (UINT8)Index && Option->OptionalData[1] == (UINT8)(Index >> 8)) return;
  Option->OptionalData[0] = (UINT8)Index;
  Option->OptionalData[1] = (UINT8)(Index >> 8);
  (void)UpdateLoadOption(Option);
}

// ---- Step 1: the PCI devices whose legacy ROMs make up the table
VOID ConnectLegacyDevices(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (!EFI_ERROR(LocateHandleBuffer<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(&Handles, &Count))) {
    for (UINTN Index = 0; Index < Count; ++Index)
      (void)gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, FALSE);
  }
  if (LegacyBios->CheckPciRom == nullptr || EFI_ERROR(LocateHandleBuffer<EFI_PCI_IO_PROTOCOL>(&Handles, &Count)))
    return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Rom = nullptr;
    UINTN RomSize = 0, Flags = 0;
    if (!EFI_ERROR(LegacyBios->CheckPciRom(LegacyBios, Handles.Get()[Index], &Rom, &RomSize, &Flags)))
      (void)gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, FALSE);
  }
}

// ---- Step 2: the options of the table
const EFI_DEVICE_PATH_PROTOCOL *PciPathOf(const BBS_TABLE &Entry, const PoolPtr<EFI_HANDLE> &Handles, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handles.Get()[Index], &PciIo)) || PciIo->GetLocation == nullptr) continue;
    UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
    if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) continue;
    if (Bus == Entry.Bus && Device == Entry.Device && Function == Entry.Function)
      return DevicePathFromHandle(Handles.Get()[Index]);
  }
  return nullptr;
}

EFI_STATUS BuildOptions(REFRESH *R) {
  R->Built.Items.Reset(static_cast<BUILT *>(AllocateZeroPool((R->Count + 1u) * sizeof(BUILT))));
  if (!R->Built.Items) return EFI_OUT_OF_RESOURCES;
  PoolPtr<EFI_HANDLE> Handles;
  UINTN HandleCount = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_PCI_IO_PROTOCOL>(&Handles, &HandleCount))) HandleCount = 0;
  for (UINT16 Index = 0; Index < R->Count; ++Index) {
    const BBS_TABLE &Entry = R->Table[Index];
    if (!IsBbsEntryUsable(&Entry)) continue;
    // An entry whose device has no PCI path gets no option.
    const EFI_DEVICE_PATH_PROTOCOL *PciPath = PciPathOf(Entry, Handles, HandleCount);
    if (PciPath == nullptr) continue;
    CHAR16 Text[QV_BBS_TEXT_MAX + 1];
    (void)BuildBbsEntryText(&Entry, SystemRealModeMemory(), Text);
    BUILT &Built = R->Built.Items.Get()[R->Built.Count];
    if (EFI_ERROR(BuildBbsOption(&Entry, Index, Text, PciPath, &Built.Option))) continue;
    Built.Index = Index;
    ++R->Built.Count;
  }
  return EFI_SUCCESS;
}

// ---- Step 3: the stored options against the built ones
// A network entry's index moves with the order its ROMs were found in.
VOID FollowRenumbered(const REFRESH &R, QV_LOAD_OPTION *Option) {
  UINT16 Index = 0;
  if (!StoredIndex(*Option, &Index) || Index < kRenumberedFirst || Index > kRenumberedLast) return;
  const BUILT *Built = FindEqualBuilt(R, *Option);
  if (Built != nullptr) SetIndex(Option, Built->Index);
}

// An option bound to a platform device by someone else: it stays while the policy still lists its
// device, and an active one whose device went comes back from its backup.
VOID CheckForeignBound(const REFRESH &R, const QV_LOAD_OPTION &Option) {
  UINT16 Number = NumberOf(Option);
  BOOLEAN Listed = IsLegacyDeviceListed(R.Policy, QvTagDeviceId(Option.TagData));
  if (FindEqualBuilt(R, Option) != nullptr) {
    if (!Listed) DeleteLegacyOption(Number);
    return;
  }
  if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0) {
    DeleteLegacyOption(Number);
    return;
  }
  if (!HasBackup(Number)) return;
  BOOLEAN Restored = Listed && RestoreFromBackup(Number);
  DeleteBackup(Number);
  if (!Restored) DeleteLegacyOption(Number);
}

// On-board storage indexes move as drives come and go: the option follows its device.
BOOLEAN FollowOnboard(const REFRESH &R, QV_LOAD_OPTION *Option) {
  UINT16 Index = 0;
  if (!StoredIndex(*Option, &Index) || Index < QV_BBS_ONBOARD_FIRST || Index > kOnboardLast) return FALSE;
  const BUILT *Built = FindSameDevice(R, *Option);
  if (Built == nullptr) {
    DeleteLegacyOption(NumberOf(*Option));
    return TRUE;
  }
  SetIndex(Option, Built->Index);
  return FALSE;
}

// An unbound option whose entry is gone or now says something else.
BOOLEAN IsStale(const REFRESH &R, const QV_LOAD_OPTION &Option) {
  UINT16 Index = 0;
  QV_BBS_NODE Node;
  if (!GetBbsIndex(&Option, R.Count, &Index) || !ParseOptionBbsNode(&Option, &Node)) return TRUE;
  const BBS_TABLE &Entry = R.Table[Index];
  if (!IsBbsEntryUsable(&Entry) || Entry.DeviceType != Node.DeviceType) return TRUE;
  const QV_LOAD_OPTION *Built = nullptr;
  for (UINTN Item = 0; Item < R.Built.Count; ++Item) {
    if (R.Built.Items.Get()[Item].Index == Index) Built = &R.Built.Items.Get()[Item].Option;
  }
  if (Built == nullptr) return TRUE;
  BOOLEAN Network = Entry.DeviceType == BBS_TYPE_EMBEDDED_NETWORK;
  if (!Network && !SameText(Option.Description, Built->Description)) return TRUE;
  return !BbsPathsEqual(Option.FilePath, Built->FilePath, Network);
}

VOID PruneStoredOptions(const REFRESH &R) {
  STORED Stored;
  for (UINTN Index = 0; Index < Stored.Count; ++Index) {
    QV_LOAD_OPTION &Option = Stored.Options[Index];
    if (!ParseOptionBbsNode(&Option, nullptr)) continue;
    FollowRenumbered(R, &Option);
    if (IsBound(Option)) {
      if (!IsCoreCreated(Option)) CheckForeignBound(R, Option);
      continue;
    }
    if (FollowOnboard(R, &Option)) continue;
    if (IsStale(R, Option)) DeleteLegacyOption(NumberOf(Option));
  }
}

// ---- Step 4: what is new
BOOLEAN SameOptionalData(const QV_LOAD_OPTION &A, const QV_LOAD_OPTION &B) {
  return A.OptionalDataSize == B.OptionalDataSize &&
         (A.OptionalDataSize == 0 || CompareMem(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0);
}

// The stored option takes the built one's node (flags, or the whole node on a rename).
VOID TakeBuiltPath(QV_LOAD_OPTION *Stored, const QV_LOAD_OPTION &Built, BOOLEAN Rename) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(Built.FilePath));
  PoolPtr<CHAR16> Description = StrDuplicate(Built.Description);
  if (!Path || (Rename && !Description)) return;
  if (CompareDevicePath(Stored->FilePath, Path.Get()) && !Rename) return;
  FreePool(Stored->FilePath);
  Stored->FilePath = Path.Release();
  if (Rename) {
    FreePool(Stored->Description);
    Stored->Description = Description.Release();
  }
  (void)UpdateLoadOption(Stored);
}

BOOLEAN IsStoredAlready(QV_LOAD_OPTION *Options, UINTN Count, const QV_LOAD_OPTION &Built) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    QV_LOAD_OPTION &Stored = Options[Index];
    if (!SameOptionalData(Stored, Built) || !SameDevice(Stored, Built)) continue;
    BOOLEAN Same =
        SameText(Stored.Description, Built.Description) && BbsPathsEqual(Stored.FilePath, Built.FilePath, FALSE);
    TakeBuiltPath(&Stored, Built, !Same);
    return TRUE;
  }
  return FALSE;
}

VOID AddNewOptions(REFRESH *R) {
  STORED Stored;
  for (UINTN Index = 0; Index < R->Built.Count; ++Index) {
    QV_LOAD_OPTION &Built = R->Built.Items.Get()[Index].Option;
    if (IsStoredAlready(Stored.Options, Stored.Count, Built)) continue;
    (void)AddLoadOption(&Built, MAX_UINTN);
  }
}

} // namespace

VOID RefreshLegacyBootOptions() {
  REFRESH R;
  if (gBS == nullptr || EFI_ERROR(LocateProtocol(&R.LegacyBios))) return;
  BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Policy))) R.Policy = Policy;
  ConnectLegacyDevices(R.LegacyBios);                                   // 1. the devices behind the table
  if (EFI_ERROR(GetBbsTable(R.LegacyBios, &R.Table, &R.Count))) return; // 2. the table and its options
  if (EFI_ERROR(BuildOptions(&R))) return;
  PruneStoredOptions(R); // 3. stored options updated or pruned
  AddNewOptions(&R);     // 4. new entries at the end of BootOrder
}
