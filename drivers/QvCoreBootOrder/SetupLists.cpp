// The two list questions on setup's "Boot Options" form: the form-build and form-refresh triggers
// and the question handlers.
#include "BootOrderCore.h"
#include "BootTriggers.h"

namespace {

// The list pages are built and refreshed from the records the maintenance passes left.
VOID EFIAPI OnUefiFormBuild(EFI_EVENT Event, VOID *Context) {}
VOID EFIAPI OnUefiFormRefresh(EFI_EVENT Event, VOID *Context) {}
VOID EFIAPI OnLegacyFormBuild(EFI_EVENT Event, VOID *Context) {}
VOID EFIAPI OnLegacyFormRefresh(EFI_EVENT Event, VOID *Context) {}

EFI_STATUS HandleListQuestion(const SETUP_CALLBACK_RECORD *Record, UINT16 QuestionId) {
  if (Record == nullptr || Record->QuestionId != QuestionId) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

} // namespace

VOID RegisterUefiFormTriggers() {
  (void)RegisterProtocolArrival(&gQvFormBuildTriggerGuid, OnUefiFormBuild, nullptr);
  (void)RegisterProtocolArrival(&gQvFormRefreshTriggerGuid, OnUefiFormRefresh, nullptr);
}

VOID RegisterLegacyFormTriggers() {
  (void)RegisterProtocolArrival(&gQvFormBuildTriggerGuid, OnLegacyFormBuild, nullptr);
  (void)RegisterProtocolArrival(&gQvFormRefreshTriggerGuid, OnLegacyFormRefresh, nullptr);
}

EFI_STATUS EFIAPI LegacyListQuestionHandler(SETUP_CALLBACK_RECORD *Record) {
  return HandleListQuestion(Record, QV_QUESTION_LEGACY_BOOT_LIST);
}

EFI_STATUS EFIAPI UefiListQuestionHandler(SETUP_CALLBACK_RECORD *Record) {
  return HandleListQuestion(Record, QV_QUESTION_UEFI_BOOT_LIST);
}
