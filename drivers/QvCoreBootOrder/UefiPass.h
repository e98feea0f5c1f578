// The boot order maintenance passes: their module state and the steps they are made of. The UEFI
// pass and the legacy pass share the binding, candidate, platform-order and list steps, which take
// the list they work on as a parameter. The state outlives a pass, because the setup lists are
// built from it later in the boot.
#pragma once

#include "BootDevicePolicy.h"
#include "BootOrderRecords.h"
#include "bootlib/LoadOption.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/ShortForm.h"
#include "uefi/LegacyBios.h"
#include "uefi/Uefi.h"

// The list a pass step works on: QV_UefiBootOrder over the policy's UEFI devices and the UEFI
// options, or QV_LegacyBootOrder over its legacy devices and the BBS options.
enum QV_LIST_KIND : UINT8 {
  QvListUefi,
  QvListLegacy,
};

// A device of the policy's list that is Present and Enabled, with the option bound to it.
struct UEFI_BOUND_DEVICE {
  BOOT_DEVICE_POLICY_NODE Node;          // a copy, links cleared; its path and names stay the policy's
  const BOOT_DEVICE_POLICY_NODE *Source; // the policy's node, whose OptionNumber slot the core fills
  UINT16 OptionNumber;
  BOOLEAN HasOption; // FALSE when no option could be found or written for the device
};

struct PLATFORM_ORDER_ENTRY {
  UINT64 SortKey;
  UINT16 OptionNumber;
  const BOOT_DEVICE_POLICY_NODE *Node;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

// A boot option that may be listed.
struct UEFI_CANDIDATE {
  UINT16 OptionNumber;
  UINT32 TagData;
  CHAR16 *Description;                  // pool copy
  EFI_DEVICE_PATH_PROTOCOL *DevicePath; // pool copy
};

struct UEFI_PASS_STATE {
  UEFI_BOUND_DEVICE *BoundDevices;
  UINTN BoundDeviceCount;
  PLATFORM_ORDER_ENTRY *PlatformOrder; // by SortKey
  UINTN PlatformOrderCount;
  UEFI_CANDIDATE *Candidates; // in BootOrder order
  UINTN CandidateCount;
  QV_ORDER_RECORD List; // the list as the pass left it, with what a review listener changed
  BOOLEAN ListValid;
  // The legacy pass: the legacy BIOS's BBS table it matches options by (the protocol's own).
  BBS_TABLE *BbsTable;
  UINT16 BbsCount;
};

extern UEFI_PASS_STATE mUefiPass;
extern UEFI_PASS_STATE mLegacyPass;
UEFI_PASS_STATE &PassState(QV_LIST_KIND Kind);

// Frees the module state and clears it. The driver keeps it until boot services end; a host test
// that runs the pass against a core of its own releases it before that core goes.
VOID ReleaseUefiPassState();
VOID ReleasePassState(QV_LIST_KIND Kind);

// The boot options BootOrder names, as one read of them; freed on every return.
struct STORED_OPTIONS {
  QV_LOAD_OPTION *Options = nullptr;
  UINTN Count = 0;

  STORED_OPTIONS() = default;
  STORED_OPTIONS(const STORED_OPTIONS &) = delete;
  STORED_OPTIONS &operator=(const STORED_OPTIONS &) = delete;
  ~STORED_OPTIONS() { Release(); }

  VOID Release() {
    if (Options != nullptr) (void)FreeLoadOptions(Options, Count);
    Options = nullptr;
    Count = 0;
  }
  // GetAllBootOptions again: numbers without a readable option leave BootOrder on the way.
  VOID Reload() {
    Release();
    Options = GetAllBootOptions(&Count);
  }
};

// ---- Steps of the pass (UefiPass.cpp reads as their list)
// Step 2: the first two short-form options that expand to the same device and are otherwise equal
// become one, under the later number at the earlier one's place.
//   EFI_SUCCESS            a pair was merged.
//   EFI_NOT_FOUND          there is no such pair.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted; nothing changed.
//   anything else          the merged option could not be written; nothing was removed.
[[nodiscard]] EFI_STATUS MergeDuplicateShortFormOptions();
// Step 3: binds an option to every present, enabled device of the policy's UEFI list, reconciles the
// other options on each device with it, lets the Excluded bits follow the devices' switches, and
// deletes the bound options that no device claims any more. Fills mUefiPass.BoundDevices.
VOID BindUefiPlatformDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy);
// The same over the list of Kind (the legacy list: its own match rule and placeholder options).
VOID BindPlatformDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind);
// What one pass carries from step to step. A step that fails for want of memory sets Status, and the
// list steps after it do nothing: the stored list is never rewritten from half the facts.
struct UEFI_PASS {
  STORED_OPTIONS Options; // every stored option, as step 4 left them
  QV_ORDER_RECORD List = {};
  EFI_STATUS Status = EFI_SUCCESS;
  BOOLEAN Rebuilt = FALSE;           // step 6 found no readable list, or an empty one
  BOOLEAN ReorderingApplied = FALSE; // setup's pending reordering moved entries
  BOOLEAN Written = FALSE;           // step 12 wrote the list
};

// Step 4: the options that may be listed, into mUefiPass.Candidates; an option the policy switched
// off gets its Excluded bit instead. Policy may be null.
VOID CollectUefiCandidates(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UEFI_PASS *Pass);
VOID CollectCandidates(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, UEFI_PASS *Pass, QV_LIST_KIND Kind);
// Step 5: the candidates of the policy's devices and the bound devices, by SortKey, into
// mUefiPass.PlatformOrder. Nothing without a policy.
VOID BuildUefiPlatformOrder(const BOOT_DEVICE_POLICY_PROTOCOL *Policy);
VOID BuildPlatformOrder(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind);
// Steps 6 to 11: reads QV_UefiBootOrder and brings Pass->List up to date with the stored options,
// the candidates, the platform order and the bound devices.
VOID UpdateUefiList(UEFI_PASS *Pass);
// The same for the list of Kind; the legacy list keeps its own order instead of following BootOrder.
VOID UpdateList(UEFI_PASS *Pass, QV_LIST_KIND Kind);
// Step 12: the list, written only when its bytes changed.
VOID WriteUefiList(UEFI_PASS *Pass);
VOID WriteList(UEFI_PASS *Pass, QV_LIST_KIND Kind);
// Step 13: BootOrder in list order, when the list was rebuilt, reordered or written.
VOID RebuildUefiBootOrder(const UEFI_PASS *Pass);
// Step 14: lets listeners review the list (while the user's order does not stand), and takes the
// order one of them stored.
VOID ReviewUefiList(UEFI_PASS *Pass);
// Step 15: the list's display text and disk map for setup and the next fast boot.
VOID PublishUefiListTexts(const QV_ORDER_RECORD *List);

// ---- The policy's devices, as the steps match options against them
const BOOT_DEVICE_POLICY_PROTOCOL *LocateBootDevicePolicy();
// The policy's device list of Kind; null without a policy.
const LIST_ENTRY *PolicyDevices(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, QV_LIST_KIND Kind);
// The list variable of Kind.
const CHAR16 *ListVariableName(QV_LIST_KIND Kind);
// An option of the list of Kind: a UEFI option, or one whose path starts with a BBS node.
BOOLEAN IsBootOptionOfKind(const QV_LOAD_OPTION *Option, QV_LIST_KIND Kind);
// Whether Option lies on the device of Node: for UEFI, Node's path within the option's (strict);
// for legacy, the BBS entry the option names against the node's class and path.
BOOLEAN IsOptionOnNode(const BOOT_DEVICE_POLICY_NODE &Node, const QV_LOAD_OPTION &Option, QV_LIST_KIND Kind);
// The legacy match rule on its own, over a BBS table: the option's entry must be of a class among
// the node's ClassMask bits, on-board storage (index 1 to 7) must be the node's SATA port, NVMe
// namespace or ATAPI device, other devices (18 to 28) the PCI device the entry names, and the
// node's path must lie within the option's. DeviceType 0 and 0xFF, and other indexes, never match.
// PciPathOf gives the path of the PCI device at a bus, device and function (null: none).
typedef const EFI_DEVICE_PATH_PROTOCOL *(*QV_PCI_PATH_OF)(UINT32 Bus, UINT32 Device, UINT32 Function);
BOOLEAN LegacyOptionMatchesNode(const BOOT_DEVICE_POLICY_NODE &Node, const QV_LOAD_OPTION &Option,
                                const BBS_TABLE *Table, UINT16 Count, QV_PCI_PATH_OF PciPathOf);
// The first node of the list of Kind that Option lies on; null when none.
const BOOT_DEVICE_POLICY_NODE *FindNodeOfOption(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION &Option,
                                                QV_LIST_KIND Kind);
BOOLEAN IsSwitchedOffByPolicy(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION *Option,
                              QV_LIST_KIND Kind);
// The first node of the UEFI list whose path matches Path (strict); null when none or Policy null.
const BOOT_DEVICE_POLICY_NODE *FindNodeOnPath(const BOOT_DEVICE_POLICY_PROTOCOL *Policy,
                                              const EFI_DEVICE_PATH_PROTOCOL *Path);
// TRUE when the first node whose path and class both match Option's has Enabled 0, whatever the
// option's Bound bit; FALSE for a reserved description, or without such a node or a policy.
BOOLEAN IsSwitchedOffByPolicy(const BOOT_DEVICE_POLICY_PROTOCOL *Policy, const QV_LOAD_OPTION *Option);
// An option of the UEFI list's kind: its path does not start with a BBS node.
BOOLEAN IsUefiBootOption(const QV_LOAD_OPTION *Option);

// ---- Writes that leave identical bytes alone, so that an unchanged machine writes nothing
// Writes Size bytes of Data unless the variable holds exactly these bytes already.
//   EFI_SUCCESS            written, or already so; *Written (optional) tells which.
//   EFI_NOT_READY          the runtime services are not cached.
//   anything else          SetVariable's status.
[[nodiscard]] EFI_STATUS SetVariableIfChanged(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                              const VOID *Data, BOOLEAN *Written);
// Boot#### of Option's number with Option's image (attributes 0x7). Returns as SetVariableIfChanged,
// or EFI_INVALID_PARAMETER when Option cannot be written, EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS WriteBootOptionIfChanged(const QV_LOAD_OPTION *Option);
// The backup copy "Boot%08x" of Boot####, made with BackupBootOption unless it holds these bytes.
//   EFI_SUCCESS            the copy holds Boot####'s bytes.
//   EFI_NOT_FOUND          Boot#### cannot be read.
//   anything else          BackupBootOption's status.
[[nodiscard]] EFI_STATUS BackupBootOptionIfChanged(UINT16 Number);
// Takes an option away: backed up first when the core created it, then out of BootOrder (and the
// UEFI list), then its variable deleted.
//   EFI_SUCCESS            gone.
//   anything else          the backup or the deletion failed; a failed backup leaves the option.
[[nodiscard]] EFI_STATUS DeleteBootOption(UINT16 Number);
// Deletes the backup copy of Number (EFI_SUCCESS when there was none).
[[nodiscard]] EFI_STATUS DeleteBootOptionBackup(UINT16 Number);
// Writes the list record unless it is stored byte for byte already; *Written tells which.
[[nodiscard]] EFI_STATUS WriteOrderRecordIfChanged(const CHAR16 *Name, const QV_ORDER_RECORD *Record, BOOLEAN *Written);
