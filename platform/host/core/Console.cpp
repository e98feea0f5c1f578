// The console the core installs with itself: ConIn (Simple Text Input and Input Ex), ConOut (Simple
// Text Output and Graphics Output on one screen) and StdErr, each on a handle of its own. ConOut's
// text also goes to the boot's record, StdErr's lines to the boot log.
#include "console/Console.h"

#include "core/Core.h"

namespace qv::host {

namespace {

// One core exists at a time, so one console: the core's state is private, and this is how the boot
// runner and the tests reach its devices.
struct ActiveConsole {
  Core *Owner = nullptr;
  ConsoleDevices *Devices = nullptr;
} mActive;

} // namespace

struct Core::ConsoleState : ConsoleDevices {
  ~ConsoleState() {
    if (mActive.Devices == this) mActive = {};
  }
};

void Core::InstallConsole() {
  mConsole = std::make_shared<ConsoleState>();
  mActive = {this, mConsole.get()};
  mConsole->In.Install(*this);

  struct Slot {
    EFI_HANDLE *Handle;
    const EFI_GUID *Guid;
    VOID *Interface;
  };
  const Slot Slots[] = {
      {&mSystemTable.ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, mConsole->In.Simple()},
      {&mSystemTable.ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::Guid, mConsole->In.Ex()},
      {&mSystemTable.ConsoleOutHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, mConsole->Out.Protocol()},
      {&mSystemTable.ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, mConsole->Graphics.Protocol()},
      {&mSystemTable.StandardErrorHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, mConsole->Err.Protocol()},
  };
  for (const Slot &S : Slots)
    (void)InstallProtocolInterface(S.Handle, S.Guid, EFI_NATIVE_INTERFACE, S.Interface);
  mSystemTable.ConIn = mConsole->In.Simple();
  mSystemTable.ConOut = mConsole->Out.Protocol();
  mSystemTable.StdErr = mConsole->Err.Protocol();
}

ConsoleDevices *FindConsole(Core &C) { return mActive.Owner == &C ? mActive.Devices : nullptr; }

void StartConsole(Core &C, std::span<const ScriptedKey> Keys, const std::string &ScreensDir) {
  ConsoleDevices *Devices = FindConsole(C);
  if (Devices == nullptr) return;
  // The capture timer first: a key due at the same instant as a capture comes after the picture.
  Devices->Capture.Start(C, ScreensDir);
  Devices->In.Start(Keys);
}

std::vector<std::string> FinishConsole(Core &C) {
  ConsoleDevices *Devices = FindConsole(C);
  if (Devices == nullptr) return {};
  Devices->Capture.Flush();
  return Devices->Capture.Files();
}

} // namespace qv::host
