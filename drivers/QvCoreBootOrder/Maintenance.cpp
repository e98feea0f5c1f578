// The legacy boot order maintenance pass, run once on a full boot of a machine that offers legacy
// boot: QV_LegacyBootOrder brought up to date with the BBS options and the platform's legacy
// devices, setup's order applied, and BootOrder rebuilt when the list changed. It shares its steps
// with the UEFI pass; only the legacy match rule and the placeholder options are its own. It ends by
// telling listeners that its list is final for this boot, whether or not it could run.
#include "BootOrderCore.h"
#include "UefiPass.h"
#include "bootlib/BootOrderRebuild.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/OrderVariable.h"
#include "kit/Protocol.h"

namespace {

// Step 2: the policy and the legacy BIOS's table; without either the list stays as stored.
BOOLEAN LocateLegacySupport(const BOOT_DEVICE_POLICY_PROTOCOL **Policy) {
  *Policy = LocateBootDevicePolicy();
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  if (*Policy == nullptr || EFI_ERROR(LocateProtocol(&LegacyBios))) return FALSE;
  if (EFI_ERROR(GetBbsTable(LegacyBios, &mLegacyPass.BbsTable, &mLegacyPass.BbsCount))) return FALSE;
  return TRUE;
}

VOID KeepLegacyList(const UEFI_PASS &Pass) {
  if (!EFI_ERROR(Pass.Status)) {
    mLegacyPass.List = Pass.List;
    mLegacyPass.ListValid = TRUE;
    return;
  }
  mLegacyPass.ListValid = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &mLegacyPass.List));
}

// Steps 8 and 9: the list is written when it changed or was reordered, BootOrder rebuilt then and
// when the list was made anew.
VOID StoreLegacyList(UEFI_PASS *Pass) {
  WriteList(Pass, QvListLegacy);
  if (EFI_ERROR(Pass->Status) || !(Pass->Rebuilt || Pass->ReorderingApplied || Pass->Written)) return;
  (void)RebuildBootOrder();
}

// Step 10's publishing: the legacy display text and disk map join here when they exist.
VOID PublishLegacyListTexts(const QV_ORDER_RECORD *List) { (void)List; }

} // namespace

BOOLEAN IsLegacyBootAvailable() { return mLegacyPass.BbsTable != nullptr ? TRUE : FALSE; }

VOID RunLegacyBootOrderMaintenance() {
  ReleasePassState(QvListLegacy);
  RefreshBootOptionsOnce(); // 1. shared with the UEFI pass
  const BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr;
  if (LocateLegacySupport(&Policy)) { // 2. the policy and the BBS table
    UEFI_PASS Pass;
    BindPlatformDevices(Policy, QvListLegacy);      // 3. an option for each legacy device
    CollectCandidates(Policy, &Pass, QvListLegacy); // 4. the BBS options that may be listed
    BuildPlatformOrder(Policy, QvListLegacy);       // 5. the platform's devices by SortKey
    UpdateList(&Pass, QvListLegacy);                // 6 and 7. the list, network entries last
    StoreLegacyList(&Pass);                         // 8 and 9. stored, BootOrder rebuilt
    KeepLegacyList(Pass);
    PublishLegacyListTexts(&mLegacyPass.List); // 10. display text and disk map
  }
  // The list is final for this boot.
  (void)AnnounceProtocol(&gQvLegacyListReadyGuid);
}
