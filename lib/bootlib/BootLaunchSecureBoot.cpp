// The message shown when the image of a boot option did not authenticate, before the boot manager
// goes on to the next option.
#include "DialogServices.h"
#include "bootlib/BootLaunch.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"

namespace {

// The calling driver's package-list GUID; all zero until the driver sets its own.
EFI_GUID mPackageListGuid;

constexpr CHAR16 SECURE_BOOT_NAME[] = u"SecureBoot";
constexpr CHAR16 TITLE[] = u"Secure Boot";
constexpr CHAR16 LINE_1[] = u"Selected boot image did not authenticate.";
constexpr CHAR16 LINE_2[] = u"Please press enter to attempt boot to next device.";

// Without the protocol or its function, prompts count as allowed.
BOOLEAN PromptsSuppressed() {
  PLATFORM_MODE_QUERY_PROTOCOL *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query)) || Query->PromptsSuppressed == nullptr) return FALSE;
  return Query->PromptsSuppressed() ? TRUE : FALSE;
}

// An unreadable variable counts as disabled, and so does any value other than a single byte
// holding 1.
BOOLEAN SecureBootEnabled() {
  PoolPtr<UINT8> Value;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(SECURE_BOOT_NAME, reinterpret_cast<VOID **>(Value.Receive()), &Size)))
    return FALSE;
  return Size == 1 && Value.Get()[0] == 1 ? TRUE : FALSE;
}

VOID ShowMessage(CONFIRM_CODE_PROTOCOL *Confirm) {
  const CHAR16 *const Lines[] = {LINE_1, LINE_2};
  // Enter is the only key offered, so the dialog has one outcome and KeyIndex is not looked at
  // afterwards.
  const UINT32 Keys[] = {DIALOG_KEY_ENTER};
  UINT64 KeyIndex = 0;
  (void)Confirm->ShowConfirmDialog(TITLE, Lines, 2, Keys, 1, 0, 0, &KeyIndex, 1);
}

} // namespace

VOID SetLaunchPackageListGuid(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    ZeroMem(&mPackageListGuid, sizeof(mPackageListGuid));
    return;
  }
  mPackageListGuid = *Guid;
}

// Returns silently when the message is not wanted or no dialog can be shown; LoadOptionImage
// reports the load error either way.
VOID ShowSecureBootFailure() {
  if (PromptsSuppressed() || !SecureBootEnabled()) return;
  CONFIRM_CODE_PROTOCOL *Confirm = nullptr;
  if (EFI_ERROR(LocateProtocol(&Confirm)) || Confirm->ShowConfirmDialog == nullptr) return;
  UI_SCREEN_PROTOCOL *Screen = nullptr;
  // The screen protocol is optional: without it the dialog is shown without the bracketing calls.
  if (EFI_ERROR(LocateProtocol(&Screen))) Screen = nullptr;
  if (Screen != nullptr && Screen->EnterScreen != nullptr) (void)Screen->EnterScreen(&mPackageListGuid);
  ShowMessage(Confirm);
  // Passes the same GUID as EnterScreen, so the screen is left under the identity it was entered
  // with.
  if (Screen != nullptr && Screen->LeaveScreen != nullptr) (void)Screen->LeaveScreen(&mPackageListGuid);
}
