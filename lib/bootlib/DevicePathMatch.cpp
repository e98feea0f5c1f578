/*
 * Decides whether one device path stands for the same device as another, and classifies options
 * and paths as USB, network, Wi-Fi, SATA or NVMe by the nodes they hold. FirstInstance validates a
 * path and yields a run of nodes, and the helpers walk only such runs. A match goes through the
 * PCI check first, then the loose network rule, then a search for one run inside the other.
 * Nothing is kept between calls: the setup switches are read from their variable whenever a test
 * needs them.
 */
#include "bootlib/DevicePathMatch.h"

#include "bootlib/LegacyBoot.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Variable.h"

namespace {

// The nodes of a validated path's first instance: from Begin up to End, its first end-type node.
struct NODE_RUN {
  const UINT8 *Begin;
  const UINT8 *End;
};

const EFI_DEVICE_PATH_PROTOCOL *AsNode(const UINT8 *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
}
const UINT8 *Next(const UINT8 *Node) { return Node + DevicePathNodeLength(AsNode(Node)); }

// FALSE when Path is null or malformed within MaxSize; after that every walk of the run stays
// inside the bytes the validation read.
BOOLEAN FirstInstance(const VOID *Path, UINTN MaxSize, NODE_RUN *Run) {
  UINTN Size = 0;
  if (Path == nullptr || EFI_ERROR(ValidateDevicePath(Path, MaxSize, &Size))) return FALSE;
  const UINT8 *Node = static_cast<const UINT8 *>(Path);
  // The loop needs no bound of its own, because the validation above has already found where the
  // path ends.
  while (!IsDevicePathEndType(AsNode(Node)))
    Node = Next(Node);
  Run->Begin = static_cast<const UINT8 *>(Path);
  Run->End = Node;
  return TRUE;
}

BOOLEAN Is(const UINT8 *Node, UINT8 Type, UINT8 SubType) {
  return AsNode(Node)->Type == Type && AsNode(Node)->SubType == SubType;
}
BOOLEAN IsAtLeast(const UINT8 *Node, UINT8 Type, UINT8 SubType, UINTN Size) {
  // The length test lets a caller cast the node to its full structure and read the fields.
  return Is(Node, Type, SubType) && DevicePathNodeLength(AsNode(Node)) >= Size;
}

const UINT8 *FindNode(const NODE_RUN &Run, UINT8 Type, UINT8 SubType, UINTN MinSize) {
  for (const UINT8 *Node = Run.Begin; Node != Run.End; Node = Next(Node)) {
    if (IsAtLeast(Node, Type, SubType, MinSize)) return Node;
  }
  return nullptr;
}
BOOLEAN Holds(const NODE_RUN &Run, UINT8 Type, UINT8 SubType) {
  // Asking for the bare header size accepts a node by type and subtype alone, which is enough when
  // no further field is read.
  return FindNode(Run, Type, SubType, sizeof(EFI_DEVICE_PATH_PROTOCOL)) != nullptr;
}

// The node before the end; null for an empty path.
const UINT8 *LastNode(const NODE_RUN &Run) {
  const UINT8 *Last = nullptr;
  for (const UINT8 *Node = Run.Begin; Node != Run.End; Node = Next(Node))
    Last = Node;
  return Last;
}
BOOLEAN EndsIn(const NODE_RUN &Run, UINT8 SubType) {
  const UINT8 *Last = LastNode(Run);
  return Last != nullptr && Is(Last, MESSAGING_DEVICE_PATH, SubType);
}

// ---- The match rule
BOOLEAN IsPci(const UINT8 *Node) { return IsAtLeast(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH)); }

// Both nodes are whole PCI nodes.
BOOLEAN SamePciFunction(const UINT8 *X, const UINT8 *Y) {
  const auto *PciX = reinterpret_cast<const PCI_DEVICE_PATH *>(X);
  const auto *PciY = reinterpret_cast<const PCI_DEVICE_PATH *>(Y);
  return PciX->Device == PciY->Device && PciX->Function == PciY->Function;
}

// The k-th PCI node of A against the k-th of B, so that a device behind a bridge never passes for
// the device of the same number on the root bus.
BOOLEAN PciNodesMet(const NODE_RUN &A, const NODE_RUN &B) {
  // InB moves only forward, so each PCI node of B is used at most once. With A holding device 1F
  // function 2, and B holding 1C/0 followed by 1F/2, A's node is held against 1C/0 and the match
  // fails, although the same node occurs later in B.
  const UINT8 *InB = B.Begin;
  for (const UINT8 *Node = A.Begin; Node != A.End; Node = Next(Node)) {
    if (!IsPci(Node)) continue;
    while (InB != B.End && !IsPci(InB))
      InB = Next(InB);
    if (InB == B.End || !SamePciFunction(Node, InB)) return FALSE;
    InB = Next(InB);
  }
  // An A without PCI nodes passes, which leaves the decision to the later rules. PCI nodes of B
  // beyond those of A are ignored too.
  return TRUE;
}

// A network option names the card, not the address it got: any IPv4 boot of the card is that option.
BOOLEAN SameNetworkKind(const NODE_RUN &A, const NODE_RUN &B) {
  // The IP node must be the last one: a path that goes on after it, for instance with a URI node,
  // does not qualify. A Wi-Fi node may stand anywhere.
  if (EndsIn(A, MSG_IPv4_DP) && EndsIn(B, MSG_IPv4_DP)) return TRUE;
  if (EndsIn(A, MSG_IPv6_DP) && EndsIn(B, MSG_IPv6_DP)) return TRUE;
  return Holds(A, MESSAGING_DEVICE_PATH, MSG_WIFI_DP) && Holds(B, MESSAGING_DEVICE_PATH, MSG_WIFI_DP);
}

BOOLEAN SameNode(const UINT8 *X, const UINT8 *Y) {
  UINTN Length = DevicePathNodeLength(AsNode(X));
  // Equal lengths come first, so the comparison never reads past the shorter node.
  return Length == DevicePathNodeLength(AsNode(Y)) && CompareMem(X, Y, Length) == 0;
}

BOOLEAN RunStartsAt(const NODE_RUN &A, const NODE_RUN &B, const UINT8 *Start) {
  const UINT8 *InB = Start;
  for (const UINT8 *Node = A.Begin; Node != A.End; Node = Next(Node), InB = Next(InB)) {
    // B running out before A is a mismatch. An empty A would match at any start, which is why
    // DevicePathMatchesBounded rejects it beforehand.
    if (InB == B.End || !SameNode(Node, InB)) return FALSE;
  }
  return TRUE;
}

BOOLEAN OccursIn(const NODE_RUN &A, const NODE_RUN &B) {
  // Starts advance node by node, never byte by byte, so bytes inside a node cannot pass for a node
  // header.
  for (const UINT8 *Start = B.Begin; Start != B.End; Start = Next(Start)) {
    if (RunStartsAt(A, B, Start)) return TRUE;
  }
  return FALSE;
}

// ---- Options
BOOLEAN StartsWithBbs(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  return FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run) && Run.Begin != Run.End &&
         Is(Run.Begin, BBS_DEVICE_PATH, BBS_BBS_DP);
}

// A BBS option's optional data starts with its index in the legacy BIOS's BBS table.
BOOLEAN HasUsbBbsIndex(const QV_LOAD_OPTION &Option) {
  if (Option.OptionalData == nullptr || Option.OptionalDataSize < sizeof(UINT16)) return FALSE;
  // Built from two bytes, low byte first, so the data needs no alignment. Bytes 13 00 (hex) give
  // 19, which lies in the USB range of 18 to 20.
  UINT16 Index = (UINT16)(Option.OptionalData[0] | (Option.OptionalData[1] << 8));
  return Index >= QV_BBS_USB_FIRST && Index <= QV_BBS_USB_LAST;
}

BOOLEAN IsNetworkEntry(const EFI_DEVICE_PATH_PROTOCOL *Path) { return IsNetworkPath(Path) || IsBbsNetworkEntry(Path); }

} // namespace

BOOLEAN BootOptionsByteSet(UINTN Index) {
  PoolPtr<VOID> Data;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(QV_BOOT_OPTIONS_NAME, &gQvVendorGuid, Data.Receive(), &Size))) return FALSE;
  // The index is checked against the stored size before the byte is read, so a shorter variable
  // reads as off.
  return Index < Size && static_cast<const UINT8 *>(Data.Get())[Index] != 0;
}

BOOLEAN DevicePathMatchesBounded(const VOID *A, UINTN ASize, const VOID *B, UINTN BSize, BOOLEAN Loose) {
  NODE_RUN RunA;
  NODE_RUN RunB;
  if (!FirstInstance(A, ASize, &RunA) || !FirstInstance(B, BSize, &RunB)) return FALSE;
  if (RunA.Begin == RunA.End) return FALSE;
  // This runs before the loose rule, so two network cards with different PCI nodes stay apart even
  // though their addresses are not compared.
  if (!PciNodesMet(RunA, RunB)) return FALSE;
  if (Loose && SameNetworkKind(RunA, RunB)) return TRUE;
  // The order of arguments matters: A may be a part of B, but a longer A never matches a shorter
  // B.
  return OccursIn(RunA, RunB);
}

BOOLEAN DevicePathMatches(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, BOOLEAN Loose) {
  return DevicePathMatchesBounded(A, QV_DEVICE_PATH_MAX_SIZE, B, QV_DEVICE_PATH_MAX_SIZE, Loose);
}

BOOLEAN IsUsbOption(const QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return FALSE;
  // For a path that starts with a BBS node the index alone decides, and any USB node further on is
  // not looked at.
  if (StartsWithBbs(Option->FilePath)) return HasUsbBbsIndex(*Option);
  NODE_RUN Run;
  if (!FirstInstance(Option->FilePath, QV_DEVICE_PATH_MAX_SIZE, &Run)) return FALSE;
  return Holds(Run, MESSAGING_DEVICE_PATH, MSG_USB_DP) || Holds(Run, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP);
}

BOOLEAN IsNetworkPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  if (!FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run)) return FALSE;
  return EndsIn(Run, MSG_IPv4_DP) || EndsIn(Run, MSG_IPv6_DP);
}

BOOLEAN IsBbsNetworkEntry(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  if (!FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run) || Run.Begin == Run.End) return FALSE;
  // The whole node must be present before DeviceType is read.
  if (!IsAtLeast(Run.Begin, BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH))) return FALSE;
  return reinterpret_cast<const BBS_BBS_DEVICE_PATH *>(Run.Begin)->DeviceType == BBS_TYPE_EMBEDDED_NETWORK;
}

BOOLEAN IsWiFiPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  return FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run) && Holds(Run, MESSAGING_DEVICE_PATH, MSG_WIFI_DP);
}

const SATA_DEVICE_PATH *FindSataNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  if (!FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run)) return nullptr;
  // The result points into Path itself, so it is valid only as long as the caller keeps that path.
  return reinterpret_cast<const SATA_DEVICE_PATH *>(
      FindNode(Run, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH)));
}

const NVME_NAMESPACE_DEVICE_PATH *FindNvmeNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  NODE_RUN Run;
  if (!FirstInstance(Path, QV_DEVICE_PATH_MAX_SIZE, &Run)) return nullptr;
  return reinterpret_cast<const NVME_NAMESPACE_DEVICE_PATH *>(
      FindNode(Run, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH)));
}

BOOLEAN IsOptionSwitchAllowed(const QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return FALSE;
  // USB is tested before the device class, so a removable-class option on USB depends on the USB
  // switch and never on the CD-ROM one.
  if (IsUsbOption(Option)) {
    // A network entry is allowed without reading the variable.
    return IsNetworkEntry(Option->FilePath) || BootOptionsByteSet(offsetof(QV_BOOT_OPTIONS, UsbStorageBoot));
  }
  if (QvTagDeviceClass(Option->TagData) != QV_DEVICE_CLASS_REMOVABLE) return TRUE;
  return IsNetworkEntry(Option->FilePath) || BootOptionsByteSet(offsetof(QV_BOOT_OPTIONS, CdRomBoot));
}
