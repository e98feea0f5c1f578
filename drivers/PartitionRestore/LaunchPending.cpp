// Built only while the boot library lacks the launch routine (see CMakeLists.txt): nothing can be
// started, so every launch comes back at once as not started.
#include "bootlib/BootLaunch.h"

VOID BootLoadOption(QV_LOAD_OPTION *Option) {
  if (Option != nullptr) Option->Status = EFI_UNSUPPORTED;
}

VOID SetLegacyBootHook(QV_LEGACY_BOOT_HOOK Hook) { (void)Hook; }
