// UI_SCREEN_PROTOCOL, which brackets screens and flags a Leave that no Enter of the same package
// list opened, and PLATFORM_MODE_QUERY_PROTOCOL, which answers as configured for this boot.
#include "DialogStandIn.h"
#include "StandIns.h"
#include "kit/Memory.h"

namespace {

// Deeper nesting than this is itself flagged; no caller brackets more than a few screens.
constexpr UINTN MAX_SCREEN_DEPTH = 8;

EFI_GUID mOpen[MAX_SCREEN_DEPTH];
UINTN mDepth;

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return CompareMem(&A, &B, sizeof(A)) == 0; }

EFI_STATUS EFIAPI EnterScreen(const EFI_GUID *PackageListGuid) {
  DIALOG_REPORT Report(UI_SCREEN_NAME, 0);
  Report.Guid("guid", PackageListGuid);
  EFI_STATUS Status = PackageListGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  BOOLEAN Unbalanced = PackageListGuid == nullptr || mDepth == MAX_SCREEN_DEPTH;
  if (!Unbalanced) mOpen[mDepth++] = *PackageListGuid;
  Report.Number("depth", mDepth);
  Report.Bool("unbalanced", Unbalanced);
  Report.Send(Status);
  return Status;
}

// A Leave closes the innermost Enter; one with no Enter open, or for another package list, is
// flagged and leaves the bracket as it was.
EFI_STATUS EFIAPI LeaveScreen(const EFI_GUID *PackageListGuid) {
  DIALOG_REPORT Report(UI_SCREEN_NAME, 1);
  Report.Guid("guid", PackageListGuid);
  EFI_STATUS Status = PackageListGuid == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  BOOLEAN Unbalanced = PackageListGuid == nullptr || mDepth == 0 || !SameGuid(mOpen[mDepth - 1], *PackageListGuid);
  if (!Unbalanced) --mDepth;
  Report.Number("depth", mDepth);
  Report.Bool("unbalanced", Unbalanced);
  Report.Send(Status);
  return Status;
}

BOOLEAN EFIAPI PromptsSuppressed() {
  DIALOG_REPORT Report(MODE_QUERY_NAME, 0);
  BOOLEAN Answer = mServicesSettings.PromptsSuppressed ? TRUE : FALSE;
  Report.Bool("answer", Answer);
  Report.Send(EFI_SUCCESS);
  return Answer;
}

UI_SCREEN_PROTOCOL mUiScreen = {EnterScreen, LeaveScreen};
PLATFORM_MODE_QUERY_PROTOCOL mModeQuery = {PromptsSuppressed};

} // namespace

VOID *UiScreenInterface() { return &mUiScreen; }
VOID *ModeQueryInterface() { return &mModeQuery; }
