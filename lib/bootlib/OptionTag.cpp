/*
 * Walks the policy's linked device list and scans its reserved descriptions, reading both in place
 * without allocating or changing anything. FindPresentPolicyDevice steps through the list with
 * NextPolicyNode, starting from a null node, and a returned node still belongs to the policy's
 * list. Both loops are capped, so a circular list or a huge count still ends.
 */
#include "bootlib/OptionTag.h"

#include "kit/String.h"

const BOOT_DEVICE_POLICY_NODE *NextPolicyNode(const LIST_ENTRY *Head, const BOOT_DEVICE_POLICY_NODE *Node) {
  if (Head == nullptr) return nullptr;
  const LIST_ENTRY *Link = Node != nullptr ? Node->Link.ForwardLink : Head->ForwardLink;
  if (Link == nullptr || Link == Head) return nullptr;
  // Link is the node's first member.
  return reinterpret_cast<const BOOT_DEVICE_POLICY_NODE *>(Link);
}

const BOOT_DEVICE_POLICY_NODE *FindPresentPolicyDevice(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UINT64 Key) {
  if (Policy == nullptr) return nullptr;
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->UefiDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    // Both sides are masked because a tag holds 16 key bits: 0x12345 matches 0x2345.
    if (Node->Present != 0 && QvMaskDeviceKey(Node->Key) == QvMaskDeviceKey(Key)) return Node;
    Node = NextPolicyNode(Policy->UefiDevices, Node);
  }
  return nullptr;
}

BOOLEAN IsReservedDescription(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const CHAR16 *Description) {
  if (Policy == nullptr || Description == nullptr) return FALSE;
  const BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS *Reserved = Policy->ReservedDescriptions;
  if (Reserved == nullptr || Reserved->Descriptions == nullptr) return FALSE;
  // A count of 300 is read as 256.
  UINT64 Count = Reserved->Count < QV_POLICY_RESERVED_MAX ? Reserved->Count : QV_POLICY_RESERVED_MAX;
  for (UINT64 Index = 0; Index < Count; ++Index) {
    const CHAR16 *Entry = Reserved->Descriptions[Index];
    if (Entry != nullptr && StrCmp(Entry, Description) == 0) return TRUE;
  }
  return FALSE;
}
