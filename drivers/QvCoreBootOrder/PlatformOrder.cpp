// Step 5 of both list passes: the platform order, the options of the policy's devices in the order the
// platform gives them (SortKey). A rebuilt list starts with it, and the list steps add its entries
// when they are missing.
#include "UefiPass.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/OptionTag.h"
#include "kit/Memory.h"

namespace {

// The list this order is built for; set for the length of one BuildPlatformOrder.
QV_LIST_KIND mKind = QvListUefi;
UEFI_PASS_STATE &Pass() { return PassState(mKind); }

BOOLEAN IsTaken(UINT16 Number) {
  for (UINTN Index = 0; Index < Pass().PlatformOrderCount; ++Index) {
    if (Pass().PlatformOrder[Index].OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsOptionOfNode(const BOOT_DEVICE_POLICY_NODE &Node, const UEFI_CANDIDATE &Candidate) {
  return (Candidate.TagData & QV_TAG_BOUND) != 0 && QvTagNamesDevice(Candidate.TagData, Node.Key) &&
         QvDeviceClassMatches(Node.ClassMask, Candidate.TagData) && Node.DevicePath != nullptr &&
         DevicePathMatches(Node.DevicePath, Candidate.DevicePath, FALSE);
}

VOID Add(UINT64 SortKey, UINT16 Number, const BOOT_DEVICE_POLICY_NODE *Node) {
  PLATFORM_ORDER_ENTRY &Entry = Pass().PlatformOrder[Pass().PlatformOrderCount++];
  Entry.SortKey = SortKey;
  Entry.OptionNumber = Number;
  Entry.Node = Node;
  Entry.DevicePath = Node->DevicePath;
}

BOOLEAN IsFull() { return Pass().PlatformOrderCount >= QV_ORDER_MAX_ENTRIES; }

VOID AddNodeOptions(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) {
  const LIST_ENTRY *List = PolicyDevices(Policy, mKind);
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(List, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES && !IsFull(); ++Walked) {
    for (UINTN Index = 0; Index < Pass().CandidateCount; ++Index) {
      const UEFI_CANDIDATE &Candidate = Pass().Candidates[Index];
      if (IsTaken(Candidate.OptionNumber) || !IsOptionOfNode(*Node, Candidate)) continue;
      Add(Node->SortKey, Candidate.OptionNumber, Node);
      break;
    }
    Node = NextPolicyNode(List, Node);
  }
}

VOID AddBoundDevices() {
  for (UINTN Index = 0; Index < Pass().BoundDeviceCount && !IsFull(); ++Index) {
    const UEFI_BOUND_DEVICE &Device = Pass().BoundDevices[Index];
    if (Device.HasOption && !IsTaken(Device.OptionNumber)) Add(Device.Node.SortKey, Device.OptionNumber, Device.Source);
  }
}

// An exchange sort of neighbours: entries with equal keys keep the policy's order.
VOID SortBySortKey(PLATFORM_ORDER_ENTRY *Entries, UINTN Count) {
  for (UINTN Sorted = 0; Sorted + 1 < Count; ++Sorted) {
    for (UINTN Index = 0; Index + 1 < Count - Sorted; ++Index) {
      if (Entries[Index].SortKey <= Entries[Index + 1].SortKey) continue;
      PLATFORM_ORDER_ENTRY Swapped = Entries[Index];
      Entries[Index] = Entries[Index + 1];
      Entries[Index + 1] = Swapped;
    }
  }
}

} // namespace

VOID BuildUefiPlatformOrder(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) { BuildPlatformOrder(Policy, QvListUefi); }

VOID BuildPlatformOrder(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind) {
  if (Policy == nullptr) return;
  mKind = Kind;
  Pass().PlatformOrder =
      static_cast<PLATFORM_ORDER_ENTRY *>(AllocateZeroPool(QV_ORDER_MAX_ENTRIES * sizeof(PLATFORM_ORDER_ENTRY)));
  if (Pass().PlatformOrder == nullptr) return;
  AddNodeOptions(Policy);
  AddBoundDevices();
  SortBySortKey(Pass().PlatformOrder, Pass().PlatformOrderCount);
}
