// BOOT_DEVICE_POLICY_PROTOCOL: the two members the drivers use record their calls; every other slot
// records an unexpected call with its offset, so a driver that strays into the owner's part is seen
// instead of crashing. The UEFI list holds the configured devices with every node field, their
// names registered in HII by the stand-in; the legacy list is empty; the reserved descriptions are
// handed out when configured.
#include "BootDevicePolicy.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Memory.h"
#include "kit/Print.h"

namespace {

constexpr UINTN kReservedSlots = sizeof(BOOT_DEVICE_POLICY_PROTOCOL::Reserved) / sizeof(VOID *);
constexpr UINTN kReserved2Slots = sizeof(BOOT_DEVICE_POLICY_PROTOCOL::Reserved2) / sizeof(VOID *);
constexpr UINTN kSlots = kReservedSlots + kReserved2Slots;

typedef EFI_STATUS(EFIAPI *UNEXPECTED_SLOT)();

// Offset of the slot within the interface: Reserved, then Reserved2 past SetState and RefreshDevices.
constexpr UINTN SlotOffset(UINTN Slot) {
  return Slot < kReservedSlots
             ? offsetof(BOOT_DEVICE_POLICY_PROTOCOL, Reserved) + Slot * sizeof(VOID *)
             : offsetof(BOOT_DEVICE_POLICY_PROTOCOL, Reserved2) + (Slot - kReservedSlots) * sizeof(VOID *);
}

// Whatever the caller passes is ignored: the callee cleans nothing up in the x64 calling convention.
template <UINTN Slot> EFI_STATUS EFIAPI UnexpectedCall() {
  TraceFormat("BootDevicePolicy.Unexpected", u"0x%lX", SlotOffset(Slot));
  return EFI_UNSUPPORTED;
}

template <UINTN... Slots> struct SlotTable {
  static constexpr UNEXPECTED_SLOT Entries[] = {UnexpectedCall<Slots>...};
};
template <class T, T... Slots> using MakeSlotTable = SlotTable<Slots...>;
using UnexpectedSlots = __make_integer_seq<MakeSlotTable, UINTN, kSlots>;
static_assert(sizeof(UnexpectedSlots::Entries) / sizeof(UNEXPECTED_SLOT) == kSlots);

EFI_STATUS EFIAPI SetState(UINTN Value) {
  TraceFormat("BootDevicePolicy.SetState", u"%lu", Value);
  return EFI_SUCCESS;
}

LIST_ENTRY mLegacyDevices = {&mLegacyDevices, &mLegacyDevices};
LIST_ENTRY mUefiDevices = {&mUefiDevices, &mUefiDevices};
BOOT_DEVICE_POLICY_NODE mNodes[QV_SERVICES_MAX_POLICY_NODES];
CHAR16 *mReservedTexts[QV_SERVICES_MAX_RESERVED_DESCRIPTIONS];
BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS mReserved;
BOOT_DEVICE_POLICY_PROTOCOL mPolicy;

UINTN NodeCount() { return mServicesSettings.PolicyNodeCount; }

// Present, for the nodes that follow the machine: whether a handle with the node's path is there now.
VOID UpdatePresence() {
  for (UINTN Index = 0; Index < NodeCount(); ++Index) {
    const QV_SERVICES_NODE_SETTING &Setting = mServicesSettings.PolicyNodes[Index];
    if (Setting.Presence != QvPresenceByMachine) continue;
    EFI_HANDLE Handle = nullptr;
    mNodes[Index].Present = FindHandleByPath(Setting.Path, &Handle) == EFI_SUCCESS ? 1 : 0;
  }
}

// Detail "KEY:PRESENT ..." (key in hex), one entry a node in list order.
VOID TracePresence() {
  if (NodeCount() == 0) return;
  constexpr UINTN kEntryChars = 24; // "0x" and 16 digits, ':', the flag, a space
  UINTN Chars = NodeCount() * kEntryChars + 1;
  PoolPtr<CHAR16> Detail(static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16))));
  if (!Detail) return;
  UINTN Length = 0;
  for (UINTN Index = 0; Index < NodeCount(); ++Index) {
    Length += UnicodeSPrint(Detail.Get() + Length, (Chars - Length) * sizeof(CHAR16),
                            Index == 0 ? u"0x%lX:%u" : u" 0x%lX:%u", mNodes[Index].Key, (UINT32)mNodes[Index].Present);
  }
  Trace("BootDevicePolicy.Nodes", Detail.Get());
}

// The result is ignored by its caller; the list is as fresh as the machine allows either way.
EFI_STATUS EFIAPI RefreshDevices(BOOT_DEVICE_POLICY_PROTOCOL *This) {
  Trace("BootDevicePolicy.RefreshDevices", u"");
  UpdatePresence();
  TracePresence();
  return EFI_SUCCESS;
}

VOID LinkNode(BOOT_DEVICE_POLICY_NODE *Node) {
  Node->Link.ForwardLink = &mUefiDevices;
  Node->Link.BackLink = mUefiDevices.BackLink;
  mUefiDevices.BackLink->ForwardLink = &Node->Link;
  mUefiDevices.BackLink = &Node->Link;
}

// The names go into HII in one package list; without it every node keeps a null handle and string 0.
VOID RegisterNames() {
  const CHAR16 *Names[QV_SERVICES_MAX_POLICY_NODES];
  for (UINTN Index = 0; Index < NodeCount(); ++Index)
    Names[Index] = mServicesSettings.PolicyNodes[Index].Name;
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = RegisterPolicyNames(Names, NodeCount(), &Handle);
  if (EFI_ERROR(Status)) {
    TraceFormat("InstallFailed", u"BootDevicePolicy names (0x%lX)", Status);
    return;
  }
  for (UINTN Index = 0; Index < NodeCount(); ++Index) {
    mNodes[Index].NameHiiHandle = Handle;
    mNodes[Index].NameStringId = static_cast<EFI_STRING_ID>(QV_POLICY_FIRST_NAME_ID + Index);
  }
}

// The record stays for the boot, so the nodes point into it; the policy's readers only read.
VOID FillNodes() {
  mUefiDevices = {&mUefiDevices, &mUefiDevices};
  for (UINTN Index = 0; Index < NodeCount(); ++Index) {
    const QV_SERVICES_NODE_SETTING &Setting = mServicesSettings.PolicyNodes[Index];
    BOOT_DEVICE_POLICY_NODE &Node = mNodes[Index];
    ZeroMem(&Node, sizeof(Node));
    Node.Key = Setting.Key;
    Node.OptionNumber = 0;
    Node.DevicePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Setting.Path);
    Node.SortKey = Setting.SortKey;
    Node.ClassMask = Setting.ClassMask;
    Node.Enabled = Setting.Enabled;
    Node.Present = Setting.Presence == QvPresencePresent ? 1 : 0;
    Node.DisplayName = const_cast<CHAR16 *>(Setting.DisplayName);
    Node.Instance = Setting.Instance;
    LinkNode(&Node);
  }
  if (NodeCount() > 0) RegisterNames();
  UpdatePresence();
}

BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS *ReservedDescriptions() {
  if (!mServicesSettings.ReservedDescriptionsOn) return nullptr;
  for (UINTN Index = 0; Index < mServicesSettings.ReservedDescriptionCount; ++Index)
    mReservedTexts[Index] = const_cast<CHAR16 *>(mServicesSettings.ReservedDescriptions[Index]);
  mReserved.Descriptions = mReservedTexts;
  mReserved.Count = mServicesSettings.ReservedDescriptionCount;
  return &mReserved;
}

VOID FillPolicy() {
  for (UINTN Slot = 0; Slot < kReservedSlots; ++Slot)
    mPolicy.Reserved[Slot] = reinterpret_cast<VOID *>(UnexpectedSlots::Entries[Slot]);
  for (UINTN Slot = 0; Slot < kReserved2Slots; ++Slot)
    mPolicy.Reserved2[Slot] = reinterpret_cast<VOID *>(UnexpectedSlots::Entries[kReservedSlots + Slot]);
  mPolicy.SetState = SetState;
  mPolicy.RefreshDevices = RefreshDevices;
  mPolicy.LegacyDevices = &mLegacyDevices;
  mPolicy.UefiDevices = &mUefiDevices;
  FillNodes();
  mPolicy.ReservedDescriptions = ReservedDescriptions();
}

} // namespace

VOID *BootDevicePolicyInterface() {
  FillPolicy();
  TracePresence();
  return &mPolicy;
}
