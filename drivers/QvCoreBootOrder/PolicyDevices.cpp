// The policy's UEFI devices as the pass matches options against them. Lists are walked a bounded
// number of nodes, so a corrupt or circular list ends the walk instead of the boot.
#include "UefiPass.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/OptionTag.h"
#include "kit/DevicePathLib.h"
#include "kit/Protocol.h"

namespace {

BOOLEAN NodeOnPath(const BOOT_DEVICE_POLICY_NODE &Node, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Node.DevicePath != nullptr && Path != nullptr && DevicePathMatches(Node.DevicePath, Path, FALSE);
}

} // namespace

const BOOT_DEVICE_POLICY_PROTOCOL *LocateBootDevicePolicy() {
  BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  return EFI_ERROR(LocateProtocol(&Policy)) ? nullptr : Policy;
}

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
  if (Policy == nullptr || Option == nullptr || IsReservedDescription(Policy, Option->Description)) return FALSE;
  const BOOT_DEVICE_POLICY_NODE *Node = NextPolicyNode(Policy->UefiDevices, nullptr);
  for (UINTN Walked = 0; Node != nullptr && Walked < QV_POLICY_LIST_MAX_NODES; ++Walked) {
    if (QvDeviceClassMatches(Node->ClassMask, Option->TagData) && NodeOnPath(*Node, Option->FilePath))
      return Node->Enabled == 0;
    Node = NextPolicyNode(Policy->UefiDevices, Node);
  }
  return FALSE;
}

BOOLEAN IsUefiBootOption(const QV_LOAD_OPTION *Option) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Option != nullptr ? Option->FilePath : nullptr;
  return Path != nullptr && !(Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP);
}
