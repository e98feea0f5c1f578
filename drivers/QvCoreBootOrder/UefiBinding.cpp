// Step 3 of both list passes: every present, enabled device of the policy's list gets one option
// bound to it (found by its tag, or made by the core), the other options on the device are
// reconciled with that one, the Excluded bits follow the devices' switches, and bound options that no
// device claims any more are deleted. The legacy list differs only in how an option is found on a
// device and in the placeholder the core makes.
#include "UefiPass.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/OptionTag.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/HiiLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

constexpr UINT32 kCoreOwned = QV_TAG_BOUND | QV_TAG_CORE_CREATED;
constexpr UINT32 kCarriedBits = 0xF0000000u;
constexpr UINTN kDescriptionMax = 128;

const EFI_GUID *const kDeviceProtocols[] = {&EFI_BLOCK_IO_PROTOCOL::Guid, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid,
                                            &EFI_LOAD_FILE_PROTOCOL::Guid};

// The list this binding runs over; set for the length of one BindPlatformDevices.
QV_LIST_KIND mKind = QvListUefi;
UEFI_PASS_STATE &Pass() { return PassState(mKind); }

BOOLEAN IsBound(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_BOUND) != 0; }
BOOLEAN IsCoreCreated(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_CORE_CREATED) != 0; }
BOOLEAN IsCoreOwned(const QV_LOAD_OPTION &Option) { return (Option.TagData & kCoreOwned) == kCoreOwned; }
UINT16 NumberOf(const QV_LOAD_OPTION &Option) { return (UINT16)Option.OptionNumber; }

// One bit per option number.
struct NUMBER_SET {
  PoolPtr<UINT8> Bits;
  BOOLEAN Allocate() {
    Bits.Reset(static_cast<UINT8 *>(AllocateZeroPool(0x10000 / 8)));
    return Bits ? TRUE : FALSE;
  }
  VOID Add(UINT16 Number) { Bits.Get()[Number >> 3] |= (UINT8)(1u << (Number & 7)); }
  BOOLEAN Has(UINT16 Number) const { return (Bits.Get()[Number >> 3] >> (Number & 7) & 1) != 0; }
};

struct BINDING {
  const BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  STORED_OPTIONS Start;   // BootOrder as binding found it
  STORED_OPTIONS Current; // after the bound options were found, kept in step while reconciling
  PoolPtr<BOOLEAN> Gone;  // per Current option: deleted, or moved under a bound number
  NUMBER_SET Kept;        // options bound to a device in this pass
  QV_ORDER_RECORD UefiList;
  QV_ORDER_RECORD LegacyList;
  BOOLEAN HaveUefiList = FALSE;
  BOOLEAN HaveLegacyList = FALSE;
};

// ---- The start of the pass: a foreign option that was bound, is switched off and has lost its device
BOOLEAN DeviceStillThere(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Full = DuplicateDevicePath(Path);
  // Without the memory to look, the device counts as there: nothing is deleted on a guess.
  if (Full == nullptr) return TRUE;
  if (IsShortFormPath(Full)) ExpandShortFormPath(&Full);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Owner(Full);
  for (const EFI_GUID *Protocol : kDeviceProtocols) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Full;
    EFI_HANDLE Device = nullptr;
    if (Full != nullptr && !EFI_ERROR(gBS->LocateDevicePath(Protocol, &Remaining, &Device))) return TRUE;
  }
  return FALSE;
}

VOID DeleteVanishedForeignOptions() {
  STORED_OPTIONS Stored;
  Stored.Reload();
  for (UINTN Index = 0; Index < Stored.Count; ++Index) {
    const QV_LOAD_OPTION &Option = Stored.Options[Index];
    if (!IsUefiBootOption(&Option) || !IsBound(Option) || IsCoreCreated(Option)) continue;
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) != 0 || DeviceStillThere(Option.FilePath)) continue;
    (void)DeleteBootOption(NumberOf(Option));
  }
}

// ---- The bound-device list
BOOLEAN SameDevice(const BOOT_DEVICE_POLICY_NODE &A, const BOOT_DEVICE_POLICY_NODE &B) {
  return QvMaskDeviceKey(A.Key) == QvMaskDeviceKey(B.Key) && A.ClassMask == B.ClassMask &&
         CompareDevicePath(A.DevicePath, B.DevicePath);
}

BOOLEAN AlreadyCollected(const UEFI_BOUND_DEVICE *Devices, UINTN Count, const BOOT_DEVICE_POLICY_NODE &Node) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (SameDevice(Devices[Index].Node, Node)) return TRUE;
  }
  return FALSE;
}

BOOLEAN CollectBoundDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) {
  UINTN Nodes = 0;
  const LIST_ENTRY *List = PolicyDevices(Policy, mKind);
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(List, nullptr);
  for (; Node != nullptr && Nodes < QV_POLICY_LIST_MAX_NODES; Node = NextPolicyNode(List, Node))
    ++Nodes;
  if (Nodes == 0) return TRUE;
  PoolPtr<UEFI_BOUND_DEVICE> Devices(
      static_cast<UEFI_BOUND_DEVICE *>(AllocateZeroPool(Nodes * sizeof(UEFI_BOUND_DEVICE))));
  if (!Devices) return FALSE;
  UINTN Count = 0;
  Node = NextPolicyNode(List, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < Nodes; ++Walked, Node = NextPolicyNode(List, Node)) {
    if (Node->Present == 0 || Node->Enabled == 0 || Node->DevicePath == nullptr) continue;
    if (AlreadyCollected(Devices.Get(), Count, *Node)) continue;
    UEFI_BOUND_DEVICE &Device = Devices.Get()[Count++];
    Device.Node = *Node;
    Device.Node.Link = {nullptr, nullptr};
    Device.Source = Node;
  }
  Pass().BoundDevices = Devices.Release();
  Pass().BoundDeviceCount = Count;
  return TRUE;
}

const UEFI_BOUND_DEVICE *BoundDeviceOf(UINT16 Number) {
  for (UINTN Index = 0; Index < Pass().BoundDeviceCount; ++Index) {
    const UEFI_BOUND_DEVICE &Device = Pass().BoundDevices[Index];
    if (Device.HasOption && Device.OptionNumber == Number) return &Device;
  }
  return nullptr;
}

BOOLEAN IsDeviceKey(UINT16 Key) {
  for (UINTN Index = 0; Index < Pass().BoundDeviceCount; ++Index) {
    if (QvMaskDeviceKey(Pass().BoundDevices[Index].Node.Key) == Key) return TRUE;
  }
  return FALSE;
}

// ---- Finding or making the option of a device
// The option the core makes for a device: the device's own name and path, no attributes (the boot
// manager boots it through the list, not by itself), and the boot manager's auto-created marker.
// The legacy placeholder: an empty BBS node of unknown type before the device's path, and an index
// not yet known.
EFI_STATUS BuildLegacyPlaceholder(const BOOT_DEVICE_POLICY_NODE &Node, UINT64 Number, const CHAR16 *Name, UINT64 Tag,
                                  QV_LOAD_OPTION *Option) {
  const UINT8 Placeholder[] = {BBS_DEVICE_PATH, BBS_BBS_DP, 9, 0, 0xFF, 0xFF, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      AppendDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Placeholder), Node.DevicePath));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  const UINT8 UnknownIndex[] = {0xFF, 0xFF};
  return InitializeLoadOption(Option, Number, QV_OPTION_TYPE_BOOT, 0, Name, Path.Get(), UnknownIndex,
                              sizeof(UnknownIndex), &Tag);
}

EFI_STATUS BuildCoreOption(const BOOT_DEVICE_POLICY_NODE &Node, UINT64 Number, UINT32 CarriedBits,
                           QV_LOAD_OPTION *Option) {
  PoolPtr<CHAR16> Name(HiiGetString(Node.NameHiiHandle, Node.NameStringId, nullptr));
  if (!Name && Node.DisplayName != nullptr) {
    UINTN Length = StrnLenS(Node.DisplayName, kDescriptionMax);
    Name.Reset(static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16))));
    if (Name) CopyMem(Name.Get(), Node.DisplayName, Length * sizeof(CHAR16));
  }
  if (!Name) return EFI_NOT_FOUND;
  UINT32 TagData = QvBuildTagData(Node.Key, Node.ClassMask, kCoreOwned | (CarriedBits & kCarriedBits));
  UINT64 Tag = ((UINT64)QV_OPTION_TAG_SIGNATURE << 32) | TagData;
  if (mKind == QvListLegacy) return BuildLegacyPlaceholder(Node, Number, Name.Get(), Tag, Option);
  return InitializeLoadOption(Option, Number, QV_OPTION_TYPE_BOOT, 0, Name.Get(), Node.DevicePath,
                              reinterpret_cast<const UINT8 *>(&gQvAutoCreatedOptionGuid), sizeof(EFI_GUID), &Tag);
}

BOOLEAN NamesDevice(const QV_LOAD_OPTION &Option, UINT16 Key) {
  return IsBootOptionOfKind(&Option, mKind) && IsBound(Option) && QvTagNamesDevice(Option.TagData, Key);
}

BOOLEAN FindInBootOrder(const BINDING &Binding, UINT16 Key, UINT16 *Number) {
  for (UINTN Index = 0; Index < Binding.Start.Count; ++Index) {
    if (!NamesDevice(Binding.Start.Options[Index], Key)) continue;
    *Number = NumberOf(Binding.Start.Options[Index]);
    return TRUE;
  }
  return FALSE;
}

// A listed option that left BootOrder comes back at its end: a bound option the list names must
// be bootable.
BOOLEAN FindInList(UINT16 Key, UINT16 *Number) {
  QV_ORDER_RECORD List;
  if (EFI_ERROR(ReadOrderRecord(ListVariableName(mKind), &List))) return FALSE;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    QV_LOAD_OPTION Option;
    if (EFI_ERROR(ReadBootOption(List.Items[Index], &Option))) continue;
    BOOLEAN Found = NamesDevice(Option, Key);
    (void)FreeLoadOption(&Option);
    if (!Found) continue;
    (void)InsertOptionNumber(EFI_BOOT_ORDER_NAME, List.Items[Index], MAX_UINTN);
    *Number = List.Items[Index];
    return TRUE;
  }
  return FALSE;
}

BOOLEAN FindBoundEarlier(UINTN Device, UINT16 Key, UINT16 *Number) {
  for (UINTN Index = 0; Index < Device; ++Index) {
    const UEFI_BOUND_DEVICE &Earlier = Pass().BoundDevices[Index];
    if (!Earlier.HasOption || QvMaskDeviceKey(Earlier.Node.Key) != Key) continue;
    *Number = Earlier.OptionNumber;
    return TRUE;
  }
  return FALSE;
}

// A device whose new option cannot be written stays unbound, and so unlisted.
BOOLEAN MakeCoreOption(const BOOT_DEVICE_POLICY_NODE &Node, UINT16 *Number) {
  QV_LOAD_OPTION Option;
  if (EFI_ERROR(BuildCoreOption(Node, QV_OPTION_NUMBER_UNASSIGNED, 0, &Option))) return FALSE;
  BOOLEAN Added = !EFI_ERROR(AddLoadOption(&Option, MAX_UINTN));
  if (Added) *Number = NumberOf(Option);
  (void)FreeLoadOption(&Option);
  return Added;
}

VOID BindDevices(BINDING *Binding) {
  for (UINTN Index = 0; Index < Pass().BoundDeviceCount; ++Index) {
    UEFI_BOUND_DEVICE &Device = Pass().BoundDevices[Index];
    UINT16 Key = QvMaskDeviceKey(Device.Node.Key);
    UINT16 Number = 0;
    BOOLEAN Bound = FindInBootOrder(*Binding, Key, &Number) || FindInList(Key, &Number) ||
                    FindBoundEarlier(Index, Key, &Number) || MakeCoreOption(Device.Node, &Number);
    if (!Bound) continue;
    Device.OptionNumber = Number;
    Device.HasOption = TRUE;
    // The one field of the policy's node that is the core's to fill.
    const_cast<BOOT_DEVICE_POLICY_NODE *>(Device.Source)->OptionNumber = Number;
    Binding->Kept.Add(Number);
  }
}

// ---- Reconciling the other options on a bound device
// Options on the reserved list, the core's own and short forms are left as they are.
BOOLEAN LeftAlone(const BINDING &Binding, const QV_LOAD_OPTION &Option) {
  return IsReservedDescription(Binding.Policy, Option.Description) || IsCoreCreated(Option) ||
         (Option.TagData & QV_TAG_SHORT_FORM) != 0 || (mKind == QvListUefi && IsShortFormPath(Option.FilePath));
}

BOOLEAN BelongsToDevice(const BINDING &Binding, const UEFI_BOUND_DEVICE &Device, const QV_LOAD_OPTION &Option) {
  if (!IsBootOptionOfKind(&Option, mKind) || BoundDeviceOf(NumberOf(Option)) != nullptr || LeftAlone(Binding, Option))
    return FALSE;
  // An option another device claims is that device's to reconcile.
  UINT16 Key = QvMaskDeviceKey(Device.Node.Key);
  if (IsBound(Option) && QvTagDeviceId(Option.TagData) != Key && IsDeviceKey(QvTagDeviceId(Option.TagData)))
    return FALSE;
  return IsOptionOnNode(Device.Node, Option, mKind);
}

BOOLEAN CarriesDevice(const QV_LOAD_OPTION &Option, const UEFI_BOUND_DEVICE &Device) {
  return IsBound(Option) && QvTagNamesDevice(Option.TagData, Device.Node.Key) &&
         QvDeviceClassMatches(Device.Node.ClassMask, Option.TagData);
}

INTN FindCurrent(const BINDING &Binding, UINT16 Number) {
  for (UINTN Index = 0; Index < Binding.Current.Count; ++Index) {
    if (!Binding.Gone.Get()[Index] && NumberOf(Binding.Current.Options[Index]) == Number) return (INTN)Index;
  }
  return -1;
}

BOOLEAN IsListed(const BINDING &Binding, UINT16 Number) {
  return (Binding.HaveUefiList && FindOrderRecordEntry(&Binding.UefiList, Number) >= 0) ||
         (Binding.HaveLegacyList && FindOrderRecordEntry(&Binding.LegacyList, Number) >= 0);
}

// The device's own option takes the place of the core's: under the bound number, so nothing is
// deleted before the adopted option is written there, and with a backup of the core's option so
// that it can return when the device changes.
VOID AdoptOption(BINDING *Binding, const UEFI_BOUND_DEVICE &Device, UINTN BoundIndex, UINTN Index) {
  QV_LOAD_OPTION *Options = Binding->Current.Options;
  if (IsCoreOwned(Options[BoundIndex]) && EFI_ERROR(BackupBootOptionIfChanged(Device.OptionNumber))) return;
  QV_LOAD_OPTION Adopted = Options[Index];
  Adopted.OptionNumber = Device.OptionNumber;
  Adopted.TagData = QvBuildTagData(Device.Node.Key, Device.Node.ClassMask, Adopted.TagData | QV_TAG_BOUND);
  if (EFI_ERROR(WriteBootOptionIfChanged(&Adopted))) return;
  (void)RemoveOptionNumber(EFI_BOOT_ORDER_NAME, NumberOf(Options[Index]));
  (void)FreeLoadOption(&Options[BoundIndex]);
  Options[BoundIndex] = Adopted;
  ZeroMem(&Options[Index], sizeof(Options[Index]));
  Binding->Gone.Get()[Index] = TRUE;
}

// An option that already carries the device but is not its bound one: a listed number keeps its
// places in the lists as the core's option for the device; any other goes.
VOID RetireDuplicate(BINDING *Binding, const UEFI_BOUND_DEVICE &Device, UINTN Index) {
  QV_LOAD_OPTION &Option = Binding->Current.Options[Index];
  if (!IsListed(*Binding, NumberOf(Option))) {
    if (!EFI_ERROR(DeleteBootOption(NumberOf(Option)))) Binding->Gone.Get()[Index] = TRUE;
    return;
  }
  QV_LOAD_OPTION Rewritten;
  if (EFI_ERROR(BuildCoreOption(Device.Node, Option.OptionNumber, Option.TagData, &Rewritten))) return;
  if (EFI_ERROR(WriteBootOptionIfChanged(&Rewritten))) {
    (void)FreeLoadOption(&Rewritten);
    return;
  }
  (void)FreeLoadOption(&Option);
  Option = Rewritten;
  Binding->Kept.Add(NumberOf(Option));
}

VOID MarkBound(BINDING *Binding, const UEFI_BOUND_DEVICE &Device, UINTN Index) {
  QV_LOAD_OPTION &Option = Binding->Current.Options[Index];
  Option.TagData = QvBuildTagData(Device.Node.Key, Device.Node.ClassMask, Option.TagData | QV_TAG_BOUND);
  if (!EFI_ERROR(WriteBootOptionIfChanged(&Option))) Binding->Kept.Add(NumberOf(Option));
}

VOID ReconcileDevice(BINDING *Binding, const UEFI_BOUND_DEVICE &Device) {
  INTN BoundIndex = FindCurrent(*Binding, Device.OptionNumber);
  // Only the core's placeholder gives way to an option of the device itself; an option adopted on
  // an earlier boot already stands for the device.
  BOOLEAN Adopted = BoundIndex < 0 || !IsCoreCreated(Binding->Current.Options[BoundIndex]);
  for (UINTN Index = 0; Index < Binding->Current.Count; ++Index) {
    if (Binding->Gone.Get()[Index] || !BelongsToDevice(*Binding, Device, Binding->Current.Options[Index])) continue;
    if (CarriesDevice(Binding->Current.Options[Index], Device)) {
      RetireDuplicate(Binding, Device, Index);
      continue;
    }
    if (!Adopted) {
      Adopted = TRUE;
      AdoptOption(Binding, Device, (UINTN)BoundIndex, Index);
      continue;
    }
    MarkBound(Binding, Device, Index);
  }
}

// ---- The Excluded bits
// Step 4's refusal is part of the answer, so that the bit is never cleared here and set again there.
VOID FollowDeviceSwitches(BINDING *Binding) {
  for (UINTN Index = 0; Index < Binding->Current.Count; ++Index) {
    QV_LOAD_OPTION &Option = Binding->Current.Options[Index];
    if (Binding->Gone.Get()[Index] || !IsBootOptionOfKind(&Option, mKind)) continue;
    const UEFI_BOUND_DEVICE *Device = BoundDeviceOf(NumberOf(Option));
    const BOOT_DEVICE_POLICY_NODE *Node = Device != nullptr ? &Device->Node : nullptr;
    if (Node == nullptr && !LeftAlone(*Binding, Option)) Node = FindNodeOfOption(Binding->Policy, Option, mKind);
    if (Node == nullptr) continue;
    BOOLEAN Off = Node->Enabled == 0 || IsSwitchedOffByPolicy(Binding->Policy, &Option, mKind);
    UINT32 TagData = Off ? Option.TagData | QV_TAG_EXCLUDED : Option.TagData & ~QV_TAG_EXCLUDED;
    if (TagData == Option.TagData) continue;
    Option.TagData = TagData;
    (void)WriteBootOptionIfChanged(&Option);
  }
}

// Deleted before the list is made, so that the list never names them.
VOID DeleteUnclaimedOptions(const BINDING &Binding) {
  for (UINTN Index = 0; Index < Binding.Start.Count; ++Index) {
    const QV_LOAD_OPTION &Option = Binding.Start.Options[Index];
    if (!IsBootOptionOfKind(&Option, mKind) || !IsBound(Option) || Binding.Kept.Has(NumberOf(Option))) continue;
    (void)DeleteBootOption(NumberOf(Option));
  }
}

} // namespace

VOID BindUefiPlatformDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) { BindPlatformDevices(Policy, QvListUefi); }

VOID BindPlatformDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind) {
  if (Policy == nullptr) return;
  mKind = Kind;
  // A legacy option's device is the legacy BIOS's to judge; its refresh has done so.
  if (Kind == QvListUefi) DeleteVanishedForeignOptions();
  BINDING Binding;
  Binding.Policy = Policy;
  Binding.Start.Reload();
  // Without the memory to track what is bound, nothing is bound and, above all, nothing deleted.
  if (!Binding.Kept.Allocate() || !CollectBoundDevices(Policy)) return;
  BindDevices(&Binding);
  Binding.Current.Reload();
  Binding.Gone.Reset(static_cast<BOOLEAN *>(AllocateZeroPool(Binding.Current.Count + 1)));
  if (!Binding.Gone) return;
  Binding.HaveUefiList = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Binding.UefiList));
  Binding.HaveLegacyList = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &Binding.LegacyList));
  for (UINTN Index = 0; Index < Pass().BoundDeviceCount; ++Index) {
    if (Pass().BoundDevices[Index].HasOption) ReconcileDevice(&Binding, Pass().BoundDevices[Index]);
  }
  FollowDeviceSwitches(&Binding);
  DeleteUnclaimedOptions(Binding);
}
