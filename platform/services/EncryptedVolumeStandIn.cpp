// ENCRYPTED_VOLUME_BOOT_PROTOCOL: the volume service keeps one boot value for the boot; every read and
// write is recorded, so a tester sees the value saved, set and restored around an image.
#include "LaunchServices.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

UINT32 mBootValue;

// Detail: the value handed out; "(null)" and EFI_INVALID_PARAMETER for a null pointer.
EFI_STATUS EFIAPI GetBootValue(UINT32 *Value) {
  if (Value == nullptr) {
    Trace("EncryptedVolume.Get", u"(null)");
    return EFI_INVALID_PARAMETER;
  }
  *Value = mBootValue;
  TraceFormat("EncryptedVolume.Get", u"%u", mBootValue);
  return EFI_SUCCESS;
}

// Detail: the value taken; "(null)" and EFI_INVALID_PARAMETER for a null pointer.
EFI_STATUS EFIAPI SetBootValue(UINT32 *Value) {
  if (Value == nullptr) {
    Trace("EncryptedVolume.Set", u"(null)");
    return EFI_INVALID_PARAMETER;
  }
  mBootValue = *Value;
  TraceFormat("EncryptedVolume.Set", u"%u", mBootValue);
  return EFI_SUCCESS;
}

ENCRYPTED_VOLUME_BOOT_PROTOCOL mEncryptedVolume = {GetBootValue, SetBootValue};

} // namespace

VOID *EncryptedVolumeInterface() { return &mEncryptedVolume; }
