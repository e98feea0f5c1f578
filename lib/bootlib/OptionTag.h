// The device half of the option tag (class and key) and the policy's devices it names. One rule for
// the boot library and the boot order core: keys are stored and compared as their low 16 bits, and
// classes are compared on their low two bits, so a large key never spills into the Excluded and
// carried bits and a policy's class mask never misses an option over its upper bits.
#pragma once

#include "BootDevicePolicy.h"
#include "BootOrderRecords.h"

// The part of a policy key that an option tag holds.
constexpr UINT16 QvMaskDeviceKey(UINT64 Key) { return (UINT16)(Key & 0xFFFF); }

// TagData for a device: (Key & 0xFFFF) << 11 | (DeviceClass & 0xFF) << 3, with the flag bits of Flags
// (Bound, CoreCreated, ShortForm, Excluded and bits 28-31) kept and its class and id bits dropped.
constexpr UINT32 QvBuildTagData(UINT64 Key, UINT8 DeviceClass, UINT32 Flags) {
  return QvTagWithDevice(Flags, DeviceClass, QvMaskDeviceKey(Key));
}

// TRUE when TagData's device id is Key as a tag stores it.
constexpr BOOLEAN QvTagNamesDevice(UINT32 TagData, UINT64 Key) {
  return QvTagDeviceId(TagData) == QvMaskDeviceKey(Key) ? TRUE : FALSE;
}

// TRUE when a policy node's class mask and a tag's class agree on their low two bits.
constexpr BOOLEAN QvDeviceClassMatches(UINT8 ClassMask, UINT32 TagData) {
  return (ClassMask & 0x3) == (QvTagDeviceClass(TagData) & 0x3) ? TRUE : FALSE;
}

// Nodes of a policy list walked at most; a longer (or circular) list counts as ending there.
constexpr UINTN QV_POLICY_LIST_MAX_NODES = 1024;
// Reserved descriptions looked at, at most.
constexpr UINTN QV_POLICY_RESERVED_MAX = 256;

// The node after Node in the list at Head (Node null: the first); null at the end, or when Head or
// a link is null. Callers bound their walk by QV_POLICY_LIST_MAX_NODES.
const BOOT_DEVICE_POLICY_NODE *NextPolicyNode(const LIST_ENTRY *Head, const BOOT_DEVICE_POLICY_NODE *Node);

// The first node of the policy's UEFI list that is Present and whose key is Key (both masked); null
// when there is none or Policy is null.
const BOOT_DEVICE_POLICY_NODE *FindPresentPolicyDevice(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UINT64 Key);

// TRUE when Description equals one of the policy's reserved descriptions exactly; FALSE when
// Policy, its list or Description is null.
BOOLEAN IsReservedDescription(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const CHAR16 *Description);
