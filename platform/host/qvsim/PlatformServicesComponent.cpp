#include "PlatformServicesComponent.h"

#include "core/BootControl.h"
#include "runtime/HostText.h"
#include "services/PlatformTrace.h"
#include "services/ServicesConfig.h"

namespace qv::host::qvsim {
namespace {

VOID EFIAPI RecordShim(const CHAR8 *Name, const CHAR16 *Detail) {
  RecordBootEvent(Name != nullptr ? Name : "(null)", Utf8FromUtf16(Detail));
}

QV_PLATFORM_TRACE_PROTOCOL kTrace = {RecordShim};

} // namespace

void PlatformServicesComponent::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  if (!mRecord.empty()) (void)Bs->InstallConfigurationTable(&gQvServicesConfigTableGuid, mRecord.data());
  mHandle = nullptr;
  (void)Bs->InstallMultipleProtocolInterfaces(&mHandle, &QV_PLATFORM_TRACE_PROTOCOL::Guid, &kTrace, nullptr);
}

void PlatformServicesComponent::Stop() { mHandle = nullptr; }

} // namespace qv::host::qvsim
