/*
 * Types scripted answers into the console as dialogs open, and limits how long each may stay open.
 * Start comes first in each boot, since it rewinds the answers and creates the timer. Opened then
 * arms the timer and types the next answer, Closed disarms it, and OnHang ends the boot if it
 * fires.
 */
#include "DialogScript.h"

#include <nlohmann/json.hpp>

#include "console/Console.h"
#include "core/BootControl.h"
#include "core/Core.h"

namespace qv::host::qvsim {

void DialogScript::Start(EFI_BOOT_SERVICES *Bs) {
  mNext = 0;
  mBs = Bs;
  mOpen.clear();
  // Above TPL_CALLBACK, so that it fires while a dialog polls from a callback.
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnHang, this, &mHangTimer))) {
    mHangTimer = nullptr;
  }
}

void DialogScript::Stop() {
  mBs = nullptr;
  // Cleared together with mBs, because the null test on this timer is what keeps Opened and Closed
  // from using mBs.
  mHangTimer = nullptr;
}

// A wrong code differs from the right one in its last digit only, so a check of the first digits
// alone would pass it.
std::vector<ScriptedKey> DialogScript::KeysFor(const DialogAnswer &Answer, const std::string &Code) const {
  if (Answer.Kind == DialogAnswer::Form::Keys) return Answer.Keys;
  if (Answer.Kind == DialogAnswer::Form::None) return {};
  std::string Typed = Code;
  if (Answer.Kind == DialogAnswer::Form::WrongCode) {
    if (Typed.empty()) Typed = "0";
    // The last digit steps up by one and 9 goes round to 0: 1234 becomes 1235, 1239 becomes 1230.
    // An empty code ends up as 1.
    Typed.back() = Typed.back() == '9' ? '0' : static_cast<char>(Typed.back() + 1);
  }
  std::vector<ScriptedKey> Keys;
  for (char Digit : Typed)
    Keys.push_back({0, 0, static_cast<char16_t>(Digit), 0, 0});
  Keys.push_back({0, 0, u'\r', 0, 0});
  return Keys;
}

void DialogScript::Opened(const std::string &Detail) {
  mOpen = Detail;
  // Armed before the answers are looked at, so a dialog beyond the last answer still runs into the
  // limit. SetTimer counts in units of 100 ns, hence the division.
  if (mHangTimer != nullptr) (void)mBs->SetTimer(mHangTimer, TimerRelative, kDialogHangNs / 100);
  if (mNext >= mAnswers.size()) return;
  const DialogAnswer &Answer = mAnswers[mNext++];
  // Parsing without exceptions turns bad JSON into a value that is not an object, and the code is
  // then empty.
  nlohmann::json Open = nlohmann::json::parse(Detail, nullptr, false);
  std::string Code = Open.is_object() && Open.contains("code") && Open["code"].is_string() ? Open["code"] : "";
  std::vector<ScriptedKey> Keys = KeysFor(Answer, Code);
  Core *C = CurrentCore();
  ConsoleDevices *Console = C != nullptr ? FindConsole(*C) : nullptr;
  if (Console != nullptr && !Keys.empty()) Console->In.Type(Keys);
}

namespace {

bool SameDialog(const nlohmann::json &A, const nlohmann::json &B) {
  return A.is_object() && B.is_object() && A.value("service", "") == B.value("service", "") &&
         A.value("slot", -1) == B.value("slot", -1);
}

} // namespace

void DialogScript::Closed(const std::string &Detail) {
  if (mOpen.empty()) return;
  if (!SameDialog(nlohmann::json::parse(mOpen, nullptr, false), nlohmann::json::parse(Detail, nullptr, false))) return;
  mOpen.clear();
  if (mHangTimer != nullptr) (void)mBs->SetTimer(mHangTimer, TimerCancel, 0);
}

VOID EFIAPI DialogScript::OnHang(EFI_EVENT, VOID *Context) {
  auto *Script = static_cast<DialogScript *>(Context);
  RecordBootEvent("DialogHang", Script->mOpen);
  EndCurrentBoot({BootEndKind::Hung, 0, "a dialog was left unanswered for ten virtual minutes: " + Script->mOpen});
}

} // namespace qv::host::qvsim
