// Screen captures of the simulated console, one per dialog rather than one per character.
//
// A capture is taken when the screen has changed since the last one and then
//   - the machine lets virtual time pass (WaitForEvent, Stall, a CheckEvent or ReadKeyStroke that
//     finds nothing): the dialog is drawn and the machine waits for its user;
//   - the whole screen is about to be replaced (ClearScreen, a text or graphics SetMode, a Blt over
//     the whole screen): what was drawn is kept before it is wiped, even if nobody waited;
//   - the boot ends.
// Each capture is NNNN.txt (the grid, UTF-8, one line per row) and NNNN.png (the frame buffer as
// 1280x800 RGB), numbered from 0001 in the order taken.
#pragma once

#include <string>
#include <vector>

#include "console/ConsoleGrid.h"
#include "console/FrameBuffer.h"
#include "uefi/Uefi.h"

namespace qv::host {

class Core;

class ScreenCapture {
public:
  ScreenCapture(const ConsoleGrid &Grid, const FrameBuffer &Screen) : mGrid(Grid), mScreen(Screen) {}

  // Captures go to Dir (created when missing) from now on. The core provides the timer that sees
  // virtual time pass.
  void Start(Core &C, const std::string &Dir);
  // Part of the screen changed.
  void Changed();
  // The whole screen is about to be replaced.
  void Replacing() { Flush(); }
  // Takes a capture when the screen changed since the last one.
  void Flush();
  const std::vector<std::string> &Files() const { return mFiles; }

private:
  static VOID EFIAPI OnTimePassed(EFI_EVENT Event, VOID *Context);
  void Write();

  const ConsoleGrid &mGrid;
  const FrameBuffer &mScreen;
  Core *mCore = nullptr;
  std::string mDir;
  EFI_EVENT mTimer = nullptr;
  bool mChanged = false;
  bool mTimerArmed = false;
  unsigned mNext = 1;
  std::vector<std::string> mFiles;
};

// Writes the frame buffer as an 8-bit RGB PNG. False, with Error set, when it cannot.
bool WritePng(const std::string &Path, const FrameBuffer &Screen, std::string &Error);

} // namespace qv::host
