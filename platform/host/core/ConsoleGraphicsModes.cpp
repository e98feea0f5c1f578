// A machine's own graphics modes, given to the console each boot builds anew.
#include "console/Console.h"
#include "core/Core.h"

namespace qv::host {

void GraphicsModesComponent::Start(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Core *C = CurrentCore();
  ConsoleDevices *Devices = C == nullptr ? nullptr : FindConsole(*C);
  if (Devices != nullptr) Devices->Graphics.SetModes(mModes);
}

} // namespace qv::host
