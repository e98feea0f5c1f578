// BOOT_DEVICE_FILTER_PROTOCOL: the configured rules, first match wins; a device no rule names is
// allowed. A rule may fail the call instead of answering, which its callers must read as "keep".
#include "BootDeviceFilter.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/DevicePathLib.h"
#include "kit/Print.h"

namespace {

BOOLEAN RuleMatches(const QV_SERVICES_FILTER_SETTING &Rule, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Rule.Match == QvFilterPrefix) return DevicePathStartsWith(Path, Rule.Path);
  return CompareDevicePath(Path, Rule.Path);
}

const QV_SERVICES_FILTER_SETTING *RuleFor(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (UINTN Index = 0; Index < mServicesSettings.FilterRuleCount; ++Index) {
    const QV_SERVICES_FILTER_SETTING &Rule = mServicesSettings.FilterRules[Index];
    if (RuleMatches(Rule, Path)) return &Rule;
  }
  return nullptr;
}

// Detail "PATH -> allow", "PATH -> refuse", or "PATH -> STATUS" (hex) for a rule that fails the
// call (*Allow then untouched, whatever the status). A null or malformed path, or a null Allow, is
// refused with EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI CheckDevice(EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN *Allow) {
  BOOLEAN WellFormed =
      DevicePath != nullptr && GetDevicePathSizeBounded(DevicePath, QV_TRACE_PATH_MAX_SIZE) != 0 && Allow != nullptr;
  const QV_SERVICES_FILTER_SETTING *Rule = WellFormed ? RuleFor(DevicePath) : nullptr;
  CHAR16 Suffix[32];
  if (!WellFormed || (Rule != nullptr && Rule->Answer == QvFilterFail)) {
    EFI_STATUS Status = WellFormed ? Rule->Status : EFI_INVALID_PARAMETER;
    UnicodeSPrint(Suffix, sizeof(Suffix), u" -> 0x%lX", Status);
    TracePath("BootDeviceFilter", u"", DevicePath, Suffix);
    return Status;
  }
  *Allow = Rule == nullptr || Rule->Answer == QvFilterAllow;
  TracePath("BootDeviceFilter", u"", DevicePath, *Allow ? u" -> allow" : u" -> refuse");
  return EFI_SUCCESS;
}

BOOT_DEVICE_FILTER_PROTOCOL mFilter = {CheckDevice};

} // namespace

VOID *BootDeviceFilterInterface() { return &mFilter; }
