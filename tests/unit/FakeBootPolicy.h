// The platform's device policy as the boot order passes read it: the UEFI and legacy device lists
// and the descriptions reserved to the platform, built from path text.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "BootDevicePolicy.h"
#include "BootOptionBytes.h"

namespace qv::host::test {

struct FakePolicy {
  BOOT_DEVICE_POLICY_PROTOCOL Protocol{};
  // A list head that points at itself in both directions is an empty list, which is what Append
  // expects to start from.
  LIST_ENTRY Uefi{&Uefi, &Uefi};
  LIST_ENTRY Legacy{&Legacy, &Legacy};
  BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS Reserved{};
  std::vector<CHAR16 *> ReservedTexts;
  // These are deques because appending to one leaves its existing elements where they are. The
  // lists link nodes by address, and each node points into its path and name, so a vector that
  // grew would leave those pointers dangling.
  std::deque<BOOT_DEVICE_POLICY_NODE> Nodes;
  std::deque<Bytes> Paths;
  std::deque<std::u16string> Names;

  FakePolicy() {
    Protocol.UefiDevices = &Uefi;
    Protocol.LegacyDevices = &Legacy;
  }
  // A copy would still have its protocol and list links pointing into the source object.
  FakePolicy(const FakePolicy &) = delete;

  BOOT_DEVICE_POLICY_NODE &Add(UINT64 Key, const std::string &Path, UINT8 Class, const std::u16string &Name,
                               UINT64 SortKey, UINT8 Enabled = 1, UINT8 Present = 1) {
    return Append(Uefi, Key, Path, Class, Name, SortKey, Enabled, Present);
  }
  VOID AddLegacy(UINT64 Key, const std::string &Path, UINT8 Class, const std::u16string &Name) {
    (void)Append(Legacy, Key, Path, Class, Name, 0, 1, 1);
  }
  VOID Reserve(const char16_t *Description) {
    ReservedTexts.push_back(const_cast<CHAR16 *>(Description));
    // Set again on each call, since push_back may move the pointer array. The texts themselves are
    // not copied and must outlive the policy.
    Reserved = {ReservedTexts.data(), ReservedTexts.size()};
    Protocol.ReservedDescriptions = &Reserved;
  }

private:
  BOOT_DEVICE_POLICY_NODE &Append(LIST_ENTRY &List, UINT64 Key, const std::string &Path, UINT8 Class,
                                  const std::u16string &Name, UINT64 SortKey, UINT8 Enabled, UINT8 Present) {
    Paths.push_back(PathBytes(Path));
    Names.push_back(Name);
    BOOT_DEVICE_POLICY_NODE &Node = Nodes.emplace_back();
    Node.Key = Key;
    Node.DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths.back().data());
    Node.ClassMask = Class;
    Node.SortKey = SortKey;
    Node.Enabled = Enabled;
    Node.Present = Present;
    Node.DisplayName = const_cast<CHAR16 *>(Names.back().c_str());
    Node.Link.ForwardLink = &List;
    // Insertion at the tail: the old last node is read from List.BackLink before that field is
    // overwritten, so nodes keep the order in which they were added.
    Node.Link.BackLink = List.BackLink;
    List.BackLink->ForwardLink = &Node.Link;
    List.BackLink = &Node.Link;
    return Node;
  }
};

} // namespace qv::host::test
