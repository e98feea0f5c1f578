// Step 1 of both list passes. The refresh reconciles every stored option with the devices, so a
// second run in the same boot would only repeat the work.
#include "BootOrderCore.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/LegacyBoot.h"

VOID RefreshBootOptionsOnce() {
  if (mBootOrderCore.BootOptionsRefreshed) return;
  mBootOrderCore.BootOptionsRefreshed = TRUE;
  // The legacy options are refreshed with the others, against the same devices.
  SetBootRefreshDoneHook(RefreshLegacyBootOptions);
  RefreshBootOptions();
}
