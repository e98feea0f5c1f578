// The scripted user at the dialogs: when the stand-in reports that a dialog opened, the boot's next
// answer is typed straight into ConIn (the dialog may poll at TPL_CALLBACK, where the keyboard's
// arrival timer is held back), and a dialog left unanswered for ten virtual minutes ends the boot as
// a hang.
#pragma once

#include <string>
#include <vector>

#include "Scenario.h"
#include "uefi/Uefi.h"

namespace qv::host::qvsim {

constexpr uint64_t kDialogHangNs = 10ull * 60 * 1000 * 1000 * 1000;

class DialogScript {
public:
  void SetAnswers(std::vector<DialogAnswer> Answers) { mAnswers = std::move(Answers); }
  // At the start of each boot: the answers start from the first, and the hang timer is created.
  void Start(EFI_BOOT_SERVICES *Bs);
  void Stop();
  // The stand-in's "DialogOpen" (Detail its JSON: service, slot, and a code dialog's code) and its
  // "Dialog" record at the end of each call.
  void Opened(const std::string &Detail);
  // Only the open dialog's own record stops its hang timer: a screen bracket or a mode query made
  // meanwhile (from a notify function) is not its answer.
  void Closed(const std::string &Detail);

private:
  static VOID EFIAPI OnHang(EFI_EVENT Event, VOID *Context);
  std::vector<ScriptedKey> KeysFor(const DialogAnswer &Answer, const std::string &Code) const;

  std::vector<DialogAnswer> mAnswers;
  size_t mNext = 0;
  EFI_BOOT_SERVICES *mBs = nullptr;
  EFI_EVENT mHangTimer = nullptr;
  std::string mOpen; // the open dialog's detail, for the hang's record
};

} // namespace qv::host::qvsim
