// The policy's devices as the passes match options against them. Lists are walked a bounded number
// of nodes, so a corrupt or circular list ends the walk instead of the boot.
#include "UefiPass.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/OptionTag.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"
#include "uefi/PciIo.h"

namespace {

BOOLEAN NodeOnPath(const BOOT_DEVICE_POLICY_NODE &Node, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Node.DevicePath != nullptr && Path != nullptr && DevicePathMatches(Node.DevicePath, Path, FALSE);
}

// ---- The legacy match rule
constexpr UINT32 kIbv1Sata = 1u << 4;
constexpr UINT8 kClassMaskRemovable = 1u << 0;
constexpr UINT8 kClassMaskFixed = 1u << 1;

// The ClassMask bit a BBS device type stands for: hard disks are class 2, CD-ROMs and network
// entries class 1; other types bind to nothing.
UINT8 ClassBitOf(UINT16 DeviceType) {
  switch (DeviceType) {
  case BBS_TYPE_HARDDRIVE:
    return kClassMaskFixed;
  case BBS_TYPE_CDROM:
  case BBS_TYPE_EMBEDDED_NETWORK:
    return kClassMaskRemovable;
  default:
    return 0;
  }
}

// Path must not be null; LegacyOptionMatchesNode checks the node's path before it gets here.
BOOLEAN HasAtapiNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_ATAPI_DP) return TRUE;
  }
  return FALSE;
}

// Compares an onboard BBS entry with the policy node's path. Bit 4 of IBV1 marks a SATA entry and
// the remaining bits are its port: 0x13 has the bit set and leaves 3, so the node must have a SATA
// node with port 3. The bit is tested first, so class and subclass count only when it is clear.
BOOLEAN OnboardMatches(const BBS_TABLE &Entry, const EFI_DEVICE_PATH_PROTOCOL *NodePath) {
  if ((Entry.IBV1 & kIbv1Sata) != 0) {
    const SATA_DEVICE_PATH *Sata = FindSataNode(NodePath);
    return Sata != nullptr && Sata->HBAPortNumber == (UINT16)(Entry.IBV1 & ~kIbv1Sata);
  }
  if (Entry.Class == 1 && Entry.SubClass == 8) return FindNvmeNode(NodePath) != nullptr;
  // An entry that is neither SATA by its flag nor class 1, subclass 8 needs an ATAPI node on the
  // path.
  return HasAtapiNode(NodePath);
}

// The PCI device at an address, as the legacy BIOS's entry names it.
const EFI_DEVICE_PATH_PROTOCOL *SystemPciPathOf(UINT32 Bus, UINT32 Device, UINT32 Function) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (gBS == nullptr || EFI_ERROR(LocateHandleBuffer<EFI_PCI_IO_PROTOCOL>(&Handles, &Count))) return nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    // A handle that cannot report its location is skipped, so one failing device does not end the
    // search.
    if (EFI_ERROR(HandleProtocol(Handles.Get()[Index], &PciIo)) || PciIo->GetLocation == nullptr) continue;
    UINTN Segment = 0, AtBus = 0, AtDevice = 0, AtFunction = 0;
    if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &AtBus, &AtDevice, &AtFunction))) continue;
    // The BBS entry gives no segment, so the first handle with the same bus, device and function
    // is taken.
    if (AtBus == Bus && AtDevice == Device && AtFunction == Function) return DevicePathFromHandle(Handles.Get()[Index]);
  }
  return nullptr;
}

// Policy must not be null here; PolicyDevices is the form that accepts null.
const LIST_ENTRY *Devices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind) {
  return Kind == QvListLegacy ? Policy->LegacyDevices : Policy->UefiDevices;
}

} // namespace

// Ties a policy node to a legacy option through the BBS entry the option's index selects. The
// entry's device type must fit the node's ClassMask, the index range then decides how the entry
// itself is checked, and last the node's path must match the option's. Failing any step means no
// match.
BOOLEAN LegacyOptionMatchesNode(const BOOT_DEVICE_POLICY_NODE &Node, const QV_LOAD_OPTION &Option,
                                const BBS_TABLE *Table, UINT16 Count, QV_PCI_PATH_OF PciPathOf) {
  UINT16 Index = 0;
  // Count goes to GetBbsIndex because the table is indexed right after with no further range
  // check.
  if (Table == nullptr || Node.DevicePath == nullptr || !GetBbsIndex(&Option, Count, &Index)) return FALSE;
  const BBS_TABLE &Entry = Table[Index];
  UINT8 ClassBit = ClassBitOf(Entry.DeviceType);
  // A hard disk gives bit 1, value 2, so a node whose ClassMask is 1 fails (1 & 2 is 0) and one
  // with 3 passes. A type without a bit matches no node, whatever its mask.
  if (ClassBit == 0 || (Node.ClassMask & ClassBit) == 0) return FALSE;
  // Onboard entries are compared with the node's path. Entries of the other range name a PCI
  // address, whose path is compared with the option's. An index outside both ranges matches
  // nothing.
  if (Index >= QV_BBS_ONBOARD_FIRST && Index <= QV_BBS_ONBOARD_LAST) {
    if (!OnboardMatches(Entry, Node.DevicePath)) return FALSE;
  } else if (Index >= QV_BBS_OTHER_FIRST && Index <= QV_BBS_OTHER_LAST) {
    const EFI_DEVICE_PATH_PROTOCOL *Pci =
        PciPathOf != nullptr ? PciPathOf(Entry.Bus, Entry.Device, Entry.Function) : nullptr;
    // A null PciPathOf, or an address no handle reports, ends here as no match.
    if (Pci == nullptr || !DevicePathMatches(Pci, Option.FilePath, FALSE)) return FALSE;
  } else {
    return FALSE;
  }
  return DevicePathMatches(Node.DevicePath, Option.FilePath, FALSE);
}

// For the legacy list the answer depends on the BBS table held in mLegacyPass; while that table is
// null no legacy option matches any node.
BOOLEAN IsOptionOnNode(const BOOT_DEVICE_POLICY_NODE &Node, const QV_LOAD_OPTION &Option, QV_LIST_KIND Kind) {
  if (Kind == QvListUefi) return NodeOnPath(Node, Option.FilePath);
  return LegacyOptionMatchesNode(Node, Option, mLegacyPass.BbsTable, mLegacyPass.BbsCount, SystemPciPathOf);
}

const LIST_ENTRY *PolicyDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind) {
  return Policy != nullptr ? Devices(Policy, Kind) : nullptr;
}

const CHAR16 *ListVariableName(QV_LIST_KIND Kind) {
  return Kind == QvListLegacy ? QV_LEGACY_BOOT_ORDER_NAME : QV_UEFI_BOOT_ORDER_NAME;
}

BOOLEAN IsBootOptionOfKind(const QV_LOAD_OPTION *Option, QV_LIST_KIND Kind) {
  // An option without a path is of neither kind. Without this check the negation below would count
  // it as legacy, since IsUefiBootOption is FALSE for it.
  if (Option == nullptr || Option->FilePath == nullptr) return FALSE;
  return Kind == QvListUefi ? IsUefiBootOption(Option) : !IsUefiBootOption(Option);
}

// Returns the first matching node in list order, whether or not the device is enabled or present;
// FollowDeviceSwitches reads Enabled from the result to set the Excluded bit.
const BOOT_DEVICE_POLICY_NODE *FindNodeOfOption(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION &Option,
                                                QV_LIST_KIND Kind) {
  if (Kind == QvListUefi) return FindNodeOnPath(Policy, Option.FilePath);
  if (Policy == nullptr) return nullptr;
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->LegacyDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    if (IsOptionOnNode(*Node, Option, Kind)) return Node;
    Node = NextPolicyNode(Policy->LegacyDevices, Node);
  }
  return nullptr;
}

const BOOT_DEVICE_POLICY_PROTOCOL *LocateBootDevicePolicy() {
  BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  return EFI_ERROR(LocateProtocol(&Policy)) ? nullptr : Policy;
}

// Compares paths only, without the class test that IsSwitchedOffByPolicy makes, so of several
// nodes matching the same path the first one is returned.
const BOOT_DEVICE_POLICY_NODE *FindNodeOnPath(const BOOT_DEVICE_POLICY_PROTOCOL *Policy,
                                              const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Policy == nullptr) return nullptr;
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->UefiDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    if (NodeOnPath(*Node, Path)) return Node;
    Node = NextPolicyNode(Policy->UefiDevices, Node);
  }
  return nullptr;
}

// Present is not compared with the option's Bound bit: binding deletes the bound option of a switched
// off device, and the option the refresh then makes for the device again is unbound; compared, it
// would match no node and be listed, and the device would come back on the boot after.
BOOLEAN IsSwitchedOffByPolicy(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION *Option) {
  return IsSwitchedOffByPolicy(Policy, Option, QvListUefi);
}

BOOLEAN IsSwitchedOffByPolicy(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION *Option,
                              QV_LIST_KIND Kind) {
  // Options with a reserved description are never reported as switched off, even when a disabled
  // node matches them.
  if (Policy == nullptr || Option == nullptr || IsReservedDescription(Policy, Option->Description)) return FALSE;
  const LIST_ENTRY *List = Devices(Policy, Kind);
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(List, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    // The first node that fits both class and path decides. If it is enabled the answer is FALSE,
    // even when a later matching node is disabled; an option that fits no node counts as not
    // switched off.
    if (QvDeviceClassMatches(Node->ClassMask, Option->TagData) && IsOptionOnNode(*Node, *Option, Kind))
      return Node->Enabled == 0;
    Node = NextPolicyNode(List, Node);
  }
  return FALSE;
}

// Looks at the first path node only: a leading BBS node makes the option legacy, whatever follows.
// The placeholder BuildLegacyPlaceholder makes therefore counts as legacy although the device's
// own path comes after its BBS node.
BOOLEAN IsUefiBootOption(const QV_LOAD_OPTION *Option) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Option != nullptr ? Option->FilePath : nullptr;
  return Path != nullptr && !(Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP);
}
