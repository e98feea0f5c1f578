// What a scenario seeds for the test OS loader, and what the loader leaves behind: shared by the
// loader and the host tests that drive it.
#pragma once

#include "uefi/Uefi.h"

// Both variables live under the vendor GUID (gQvVendorGuid).
//   QvTestLoaderRun          volatile, written by every run: the marker line's text (UTF-16, NUL).
//   QvTestLoaderAction####   seeded, #### the BootCurrent it applies to (QvTestLoaderAction without
//                            one when BootCurrent is absent): a QV_TEST_LOADER_ACTION record.
enum QV_TEST_LOADER_ACTION_KIND : UINT32 {
  QvLoaderReturn = 1,        // return Status with ExitText as exit data (none when empty)
  QvLoaderReset = 2,         // ResetSystem(Argument as EFI_RESET_TYPE, Status)
  QvLoaderStall = 3,         // Stall Argument seconds, then return Status
  QvLoaderBootNextReset = 4, // BootNext = Argument (16 bits), then a cold reset
};

struct QV_TEST_LOADER_ACTION {
  UINT32 Kind;
  UINT32 Argument;
  UINT64 Status;
  // followed by ExitText: UTF-16 up to the end of the variable (a NUL is optional)
};
static_assert(sizeof(QV_TEST_LOADER_ACTION) == 16);
static_assert(offsetof(QV_TEST_LOADER_ACTION, Status) == 8);
