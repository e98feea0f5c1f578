/*
 * Puts a driver's binding and name protocols on its image handle and routes the firmware's calls
 * back into the C++ object. Start fills two slots, each a function table plus a pointer to the
 * driver, and installs them. A binding shim gets back from This to the driver, turns away null
 * arguments and calls the virtual method that the derived driver supplies. Start has to come
 * first, since it sets the owner pointers the shims rely on and the boot services behind Open and
 * Close.
 */
#include "storage/StorageDriverBinding.h"

#include <cstring>

namespace qv::host {

namespace {

// RFC 4646 tags of the one language the names are in; any "en" region matches, as with OVMF.
constexpr CHAR8 kLanguages[] = "en;en-US";

// The character after "en" must end the tag or begin a subtag: "en" and "en-GB" match, "eng" does
// not. It is read only once two characters have matched, so a shorter string is not overrun.
bool EnglishTag(const CHAR8 *Language) {
  return Language != nullptr && std::strncmp(Language, "en", 2) == 0 && (Language[2] == '\0' || Language[2] == '-');
}

} // namespace

void StorageDriverBinding::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mBinding.Owner = this;
  // The image handle appears twice, as the driver's image and as the handle that carries the
  // binding, because both are the same here.
  mBinding.Protocol = {SupportedShim, StartShim, StopShim, mVersion, ImageHandle, ImageHandle};
  mName.Owner = this;
  mName.Protocol = {DriverNameShim, ControllerNameShim, kLanguages};
  // InstallProtocolInterface takes the handle by address, so it gets a local copy and mImageHandle
  // stays out of its reach.
  EFI_HANDLE Handle = ImageHandle;
  if (EFI_ERROR(mBs->InstallProtocolInterface(&Handle, &EFI_DRIVER_BINDING_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                              &mBinding.Protocol))) {
    // Without a binding there is nothing to connect, so the name is not tried. The reverse is
    // tolerated: if only the name fails, the driver still works.
    return;
  }
  (void)mBs->InstallProtocolInterface(&Handle, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                      &mName.Protocol);
}

void StorageDriverBinding::Stop() {
  // Forget runs while the handle and the table pointers are still set, so an override can still
  // read them.
  Forget();
  mImageHandle = nullptr;
  mSt = nullptr;
  mBs = nullptr;
}

EFI_STATUS EFIAPI StorageDriverBinding::SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                      EFI_DEVICE_PATH_PROTOCOL *) {
  StorageDriverBinding *Driver = BINDING::From(This);
  if (Driver == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
  return Driver->Supported(Controller);
}

EFI_STATUS EFIAPI StorageDriverBinding::StartShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL *) {
  StorageDriverBinding *Driver = BINDING::From(This);
  if (Driver == nullptr || Controller == nullptr) return EFI_INVALID_PARAMETER;
  return Driver->StartController(Controller);
}

EFI_STATUS EFIAPI StorageDriverBinding::StopShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                                 EFI_HANDLE *Children) {
  StorageDriverBinding *Driver = BINDING::From(This);
  // A Count of 0 is the UEFI request to stop the controller itself, so Children may be null then.
  if (Driver == nullptr || Controller == nullptr || (Count != 0 && Children == nullptr)) return EFI_INVALID_PARAMETER;
  return Driver->StopController(Controller, Count, Children);
}

EFI_STATUS EFIAPI StorageDriverBinding::DriverNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                                       CHAR16 **DriverName) {
  StorageDriverBinding *Driver = NAME::From(This);
  if (Driver == nullptr || Language == nullptr || DriverName == nullptr) return EFI_INVALID_PARAMETER;
  if (!EnglishTag(Language)) return EFI_UNSUPPORTED;
  *DriverName = const_cast<CHAR16 *>(Driver->mDriverName);
  return EFI_SUCCESS;
}

// Controllers and children carry no names of their own: their device paths say what they are.
EFI_STATUS EFIAPI StorageDriverBinding::ControllerNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                                           EFI_HANDLE, const CHAR8 *Language, CHAR16 **ControllerName) {
  if (This == nullptr || Controller == nullptr || Language == nullptr || ControllerName == nullptr)
    return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

} // namespace qv::host
