// Built only while the boot library lacks the legacy boot routine (see CMakeLists.txt).
#include "bootlib/LegacyBoot.h"

EFI_STATUS LegacyBootOption(QV_LOAD_OPTION *Option) {
  if (Option != nullptr) Option->Status = EFI_UNSUPPORTED;
  return EFI_UNSUPPORTED;
}
