// The UEFI boot order maintenance pass, run once on a full boot: QV_UefiBootOrder brought up to date
// with the boot options and the platform's UEFI devices, setup's order applied, and BootOrder kept
// in the list's order. Every write leaves identical stored bytes alone, so a second full boot of an
// unchanged machine writes nothing.
#include "UefiPass.h"
#include "BootOrderCore.h"
#include "bootlib/OrderVariable.h"
#include "kit/Protocol.h"

namespace {

// The record the setup lists are built from: the pass's, or the stored one when the pass could not
// maintain it.
VOID KeepList(const UEFI_PASS &Pass) {
  if (!EFI_ERROR(Pass.Status)) {
    mUefiPass.List = Pass.List;
    mUefiPass.ListValid = TRUE;
    return;
  }
  mUefiPass.ListValid = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &mUefiPass.List));
}

} // namespace

VOID RunUefiBootOrderMaintenance() {
  // The state describes one pass; a pass run again in the same boot starts from nothing.
  ReleaseUefiPassState();
  const BOOT_DEVICE_POLICY_PROTOCOL *Policy = LocateBootDevicePolicy();
  UEFI_PASS Pass;
  RefreshBootOptionsOnce();               // 1. the stored options against the devices present
  (void)MergeDuplicateShortFormOptions(); // 2. two short forms of one loader become one
  BindUefiPlatformDevices(Policy);        // 3. an option for each platform device
  CollectUefiCandidates(Policy, &Pass);   // 4. the options that may be listed
  BuildUefiPlatformOrder(Policy);         // 5. the platform's devices by SortKey
  UpdateUefiList(&Pass);                  // 6 to 11. the list record brought up to date
  WriteUefiList(&Pass);                   // 12. stored when it changed
  RebuildUefiBootOrder(&Pass);            // 13. BootOrder in list order
  ReviewUefiList(&Pass);                  // 14. listeners may still reorder it
  KeepList(Pass);
  PublishUefiListTexts(&mUefiPass.List); // 15. display text and disk map

  // The list is final for this boot.
  (void)AnnounceProtocol(&gQvUefiListReadyGuid);
}
