// FAST_BOOT_QUERY_PROTOCOL: fails, answers, or leaves the caller's preset, as configured.
#include "FastBoot.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

// Value is written only by the answering mode.
[[nodiscard]] EFI_STATUS Answer(UINT32 *Value) {
  switch (mServicesSettings.FastBootMode) {
  case QvFastBootFail:
    return mServicesSettings.FastBootFailStatus;
  case QvFastBootAnswer:
    *Value = mServicesSettings.FastBootValue;
    return EFI_SUCCESS;
  default:
    return EFI_SUCCESS;
  }
}

// Detail "BEFORE -> AFTER (STATUS)", the value as the caller gave it and as it goes back.
EFI_STATUS EFIAPI Query(UINT32 *Value) {
  if (Value == nullptr) {
    TraceFormat("FastBootQuery", u"null (0x%lX)", EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Before = *Value;
  EFI_STATUS Status = Answer(Value);
  TraceFormat("FastBootQuery", u"%u -> %u (0x%lX)", Before, *Value, Status);
  return Status;
}

FAST_BOOT_QUERY_PROTOCOL mFastBootQuery = {Query};

} // namespace

VOID *FastBootQueryInterface() { return &mFastBootQuery; }
