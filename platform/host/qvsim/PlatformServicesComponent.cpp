#include "PlatformServicesComponent.h"

#include "core/BootControl.h"
#include "runtime/HostText.h"
#include "services/PlatformTrace.h"
#include "services/ServicesConfig.h"

namespace qv::host::qvsim {
namespace {

// The boot's dialog script, while a boot runs: the trace protocol has no context of its own.
DialogScript *mActiveDialogs = nullptr;

VOID EFIAPI RecordShim(const CHAR8 *Name, const CHAR16 *Detail) {
  std::string Event = Name != nullptr ? Name : "(null)";
  std::string Text = Utf8FromUtf16(Detail);
  RecordBootEvent(Event, Text);
  if (mActiveDialogs == nullptr) return;
  if (Event == "DialogOpen") mActiveDialogs->Opened(Text);
  if (Event == "Dialog") mActiveDialogs->Closed(Text);
}

QV_PLATFORM_TRACE_PROTOCOL kTrace = {RecordShim};

} // namespace

void PlatformServicesComponent::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  // The firmware table keeps this pointer, not a copy, so mRecord must not change during a boot.
  if (!mRecord.empty()) (void)Bs->InstallConfigurationTable(&gQvServicesConfigTableGuid, mRecord.data());
  mHandle = nullptr;
  (void)Bs->InstallMultipleProtocolInterfaces(&mHandle, &QV_PLATFORM_TRACE_PROTOCOL::Guid, &kTrace, nullptr);
  mDialogs.Start(Bs);
  mActiveDialogs = &mDialogs;
}

void PlatformServicesComponent::Stop() {
  mHandle = nullptr;
  mDialogs.Stop();
  mActiveDialogs = nullptr;
}

} // namespace qv::host::qvsim
