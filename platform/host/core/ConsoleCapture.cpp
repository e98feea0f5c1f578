// When captures are taken, and writing the grid text beside the picture.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console/ScreenCapture.h"
#include "core/Core.h"

namespace qv::host {

void ScreenCapture::Start(Core &C, const std::string &Dir) {
  if (Dir.empty()) return;
  std::error_code Error;
  std::filesystem::create_directories(Dir, Error);
  if (Error) {
    C.Log("console: cannot create the screens directory " + Dir + ": " + Error.message());
    return;
  }
  // A one-shot timer due at once fires the next time the core moves the clock, however little: the
  // moment the machine stops drawing and waits.
  if (EFI_ERROR(C.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTimePassed, this, nullptr, &mTimer)))
    return;
  mCore = &C;
  mDir = Dir;
}

void ScreenCapture::Changed() {
  if (mCore == nullptr) return;
  mChanged = true;
  if (mTimerArmed || !mCore->BootServicesActive()) return;
  mTimerArmed = !EFI_ERROR(mCore->SetTimer(mTimer, TimerRelative, 0));
}

VOID EFIAPI ScreenCapture::OnTimePassed(EFI_EVENT, VOID *Context) {
  auto *Self = static_cast<ScreenCapture *>(Context);
  Self->mTimerArmed = false;
  Self->Flush();
}

void ScreenCapture::Flush() {
  if (mCore == nullptr || !mChanged) return;
  mChanged = false;
  Write();
}

void ScreenCapture::Write() {
  char Stem[16];
  std::snprintf(Stem, sizeof(Stem), "%04u", mNext++);
  const std::string Base = (std::filesystem::path(mDir) / Stem).string();
  const std::string TextPath = Base + ".txt", PngPath = Base + ".png";
  {
    std::ofstream Text(TextPath, std::ios::binary | std::ios::trunc);
    Text << mGrid.Text();
    if (!Text) {
      mCore->Log("console: cannot write " + TextPath);
      return;
    }
  }
  mFiles.push_back(TextPath);
  std::string Error;
  if (!WritePng(PngPath, mScreen, Error)) {
    mCore->Log("console: cannot write " + PngPath + ": " + Error);
    return;
  }
  mFiles.push_back(PngPath);
}

} // namespace qv::host
