// The full path: the driver's strings, then each list's maintenance followed by its setup form
// triggers, UEFI before legacy (the legacy pass reads what the UEFI pass left in BootOrder).
#include "BootOrderCore.h"
#include "QvCoreBootOrderStrings.h"
#include "kit/HiiLib.h"

namespace {

constexpr EFI_GUID kStringPackageGuid = {0x982eca04, 0x0492, 0x4af0, {0x9c, 0x6e, 0x35, 0x4a, 0x3b, 0xea, 0xc9, 0xff}};

} // namespace

VOID RunFullPath() {
  mBootOrderCore.StringPackage = HiiAddPackages(&kStringPackageGuid, nullptr, QvCoreBootOrderStrings, nullptr);
  RunUefiBootOrderMaintenance();
  RegisterUefiFormTriggers();
  RunLegacyBootOrderMaintenance();
  RegisterLegacyFormTriggers();
}
