// The simulated machine's console as one set of devices: keyboard, text screen, graphics, and the
// screen captures. The core installs it with itself; the boot runner starts the scripted user.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/ConsoleGraphics.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleText.h"
#include "console/ScreenCapture.h"
#include "core/Boot.h"

namespace qv::host {

class Core;

struct ConsoleDevices {
  FrameBuffer Screen;
  ConsoleText Out{&Screen, &Capture};
  ConsoleText Err{nullptr, nullptr};
  ConsoleInput In;
  ScreenCapture Capture{Out.Grid(), Screen};
  ConsoleGraphics Graphics{Screen, Capture};
};

// The console of C, or null when C has none (it always has one while it exists).
ConsoleDevices *FindConsole(Core &C);

// Keys start to arrive now; captures go to ScreensDir when it is not empty. Once per boot, right
// after the core is built.
void StartConsole(Core &C, std::span<const ScriptedKey> Keys, const std::string &ScreensDir);

// Takes the last capture if the screen changed since the one before, and returns every capture file
// written, in order. Once per boot, after it ended, while the core still exists.
std::vector<std::string> FinishConsole(Core &C);

} // namespace qv::host
