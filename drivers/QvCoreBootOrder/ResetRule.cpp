// Entry step 3. A boot armed for the fast path would skip the maintenance that turns a setup
// reordering into BootOrder, and boot in the old order; so the reordering is applied here and the
// machine restarts with the new BootOrder.
#include "BootOrderCore.h"
#include "bootlib/BootOrderRebuild.h"
#include "bootlib/FastPath.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"

VOID ApplyResetRule() {
  if (!IsFastPathBoot()) return;
  QV_ORDER_RECORD List;
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &List))) return;
  BOOLEAN Changed = FALSE;
  if (EFI_ERROR(ApplyPendingReordering(&List, &List, &Changed)) || !Changed) return;
  // From now on the user's order stands, as after the maintenance pass that applies a reordering.
  List.Reordered = 1;
  if (EFI_ERROR(WriteOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &List))) return;
  (void)RebuildBootOrder();
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
