// POST_BOOT_HOOK_PROTOCOL: the platform's hook after an image came back; each call is recorded with
// its five arguments.
#include "LaunchServices.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

// Detail "A1 A2 A3 A4 A5" in hex.
EFI_STATUS EFIAPI AfterBoot(POST_BOOT_HOOK_PROTOCOL *This, UINTN Argument1, UINTN Argument2, UINTN Argument3,
                            UINTN Argument4, UINTN Argument5) {
  TraceFormat("PostBootHook", u"0x%lX 0x%lX 0x%lX 0x%lX 0x%lX", Argument1, Argument2, Argument3, Argument4, Argument5);
  return EFI_SUCCESS;
}

POST_BOOT_HOOK_PROTOCOL mPostBootHook = {AfterBoot};

} // namespace

VOID *PostBootHookInterface() { return &mPostBootHook; }
