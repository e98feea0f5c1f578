// Step 5 of the UEFI pass: the platform order, the options of the policy's devices in the order the
// platform gives them (SortKey). A rebuilt list starts with it, and the list steps add its entries
// when they are missing.
#include "UefiPass.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/OptionTag.h"
#include "kit/Memory.h"

namespace {

BOOLEAN IsTaken(UINT16 Number) {
  for (UINTN Index = 0; Index < mUefiPass.PlatformOrderCount; ++Index) {
    if (mUefiPass.PlatformOrder[Index].OptionNumber == Number) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsOptionOfNode(const BOOT_DEVICE_POLICY_NODE &Node, const UEFI_CANDIDATE &Candidate) {
  return (Candidate.TagData & QV_TAG_BOUND) != 0 && QvTagNamesDevice(Candidate.TagData, Node.Key) &&
         QvDeviceClassMatches(Node.ClassMask, Candidate.TagData) && Node.DevicePath != nullptr &&
         DevicePathMatches(Node.DevicePath, Candidate.DevicePath, FALSE);
}

VOID Add(UINT64 SortKey, UINT16 Number, const BOOT_DEVICE_POLICY_NODE *Node) {
  PLATFORM_ORDER_ENTRY &Entry = mUefiPass.PlatformOrder[mUefiPass.PlatformOrderCount++];
  Entry.SortKey = SortKey;
  Entry.OptionNumber = Number;
  Entry.Node = Node;
  Entry.DevicePath = Node->DevicePath;
}

BOOLEAN IsFull() { return mUefiPass.PlatformOrderCount >= QV_ORDER_MAX_ENTRIES; }

VOID AddNodeOptions(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) {
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->UefiDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES && !IsFull(); ++Walked) {
    for (UINTN Index = 0; Index < mUefiPass.CandidateCount; ++Index) {
      const UEFI_CANDIDATE &Candidate = mUefiPass.Candidates[Index];
      if (IsTaken(Candidate.OptionNumber) || !IsOptionOfNode(*Node, Candidate)) continue;
      Add(Node->SortKey, Candidate.OptionNumber, Node);
      break;
    }
    Node = NextPolicyNode(Policy->UefiDevices, Node);
  }
}

VOID AddBoundDevices() {
  for (UINTN Index = 0; Index < mUefiPass.BoundDeviceCount && !IsFull(); ++Index) {
    const UEFI_BOUND_DEVICE &Device = mUefiPass.BoundDevices[Index];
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

VOID BuildUefiPlatformOrder(const BOOT_DEVICE_POLICY_PROTOCOL *Policy) {
  if (Policy == nullptr) return;
  mUefiPass.PlatformOrder =
      static_cast<PLATFORM_ORDER_ENTRY *>(AllocateZeroPool(QV_ORDER_MAX_ENTRIES * sizeof(PLATFORM_ORDER_ENTRY)));
  if (mUefiPass.PlatformOrder == nullptr) return;
  AddNodeOptions(Policy);
  AddBoundDevices();
  SortBySortKey(mUefiPass.PlatformOrder, mUefiPass.PlatformOrderCount);
}
