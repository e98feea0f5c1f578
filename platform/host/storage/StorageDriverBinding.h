// What the host storage drivers (partitions, FAT) share as boot components: an image handle carrying
// EFI_DRIVER_BINDING_PROTOCOL and EFI_COMPONENT_NAME2_PROTOCOL, whose EFIAPI members land on the
// driver object's ordinary methods. The core's connect-all, or an explicit ConnectController, binds
// the driver from there.
#pragma once

#include "core/Boot.h"
#include "uefi/DriverBinding.h"
#include "uefi/SystemTable.h"

namespace qv::host {

// A protocol interface followed by a pointer back to the C++ object that implements it, so a shim can
// go from the This pointer UEFI hands it to that object. Both members are plain data, so the
// protocol's address is the slot's address.
template <class PROTOCOL, class OWNER> struct PROTOCOL_SLOT {
  PROTOCOL Protocol{};
  OWNER *Owner = nullptr;
  static OWNER *From(const PROTOCOL *This) {
    return This != nullptr ? reinterpret_cast<const PROTOCOL_SLOT *>(This)->Owner : nullptr;
  }
};

class StorageDriverBinding : public BootComponent {
public:
  // Installs the binding and the name on ImageHandle; a driver that cannot install stays unbound.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  // The boot is over: forgets every controller without calling the services again.
  void Stop() override;

  EFI_HANDLE ImageHandle() const { return mImageHandle; }
  // The ordinary methods behind the binding's members; RemainingDevicePath is accepted and ignored,
  // since every driver here creates all of a controller's children at once.
  [[nodiscard]] virtual EFI_STATUS Supported(EFI_HANDLE Controller) = 0;
  [[nodiscard]] virtual EFI_STATUS StartController(EFI_HANDLE Controller) = 0;
  [[nodiscard]] virtual EFI_STATUS StopController(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) = 0;

protected:
  StorageDriverBinding(const CHAR16 *DriverName, UINT32 Version) : mDriverName(DriverName), mVersion(Version) {}
  EFI_BOOT_SERVICES *Bs() const { return mBs; }
  EFI_SYSTEM_TABLE *St() const { return mSt; }
  // Drops the per-boot state of the driver (its controllers and children).
  virtual void Forget() = 0;

  // Typed OpenProtocol/CloseProtocol with this driver as the agent.
  template <class PROTOCOL>
  [[nodiscard]] EFI_STATUS Open(EFI_HANDLE Handle, PROTOCOL *&Interface, EFI_HANDLE Controller, UINT32 Attributes) {
    VOID *Found = nullptr;
    EFI_STATUS Status = mBs->OpenProtocol(Handle, &PROTOCOL::Guid, &Found, mImageHandle, Controller, Attributes);
    // BY_DRIVER hands the interface out with EFI_ALREADY_STARTED too; callers only use it on success.
    if (!EFI_ERROR(Status)) Interface = static_cast<PROTOCOL *>(Found);
    return Status;
  }
  template <class PROTOCOL> void Close(EFI_HANDLE Handle, EFI_HANDLE Controller) {
    (void)mBs->CloseProtocol(Handle, &PROTOCOL::Guid, mImageHandle, Controller);
  }

private:
  using BINDING = PROTOCOL_SLOT<EFI_DRIVER_BINDING_PROTOCOL, StorageDriverBinding>;
  using NAME = PROTOCOL_SLOT<EFI_COMPONENT_NAME2_PROTOCOL, StorageDriverBinding>;
  static EFI_STATUS EFIAPI SupportedShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  static EFI_STATUS EFIAPI StartShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  static EFI_STATUS EFIAPI StopShim(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                    EFI_HANDLE *Children);
  static EFI_STATUS EFIAPI DriverNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language,
                                          CHAR16 **DriverName);
  static EFI_STATUS EFIAPI ControllerNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **ControllerName);

  const CHAR16 *mDriverName;
  UINT32 mVersion;
  EFI_HANDLE mImageHandle = nullptr;
  EFI_SYSTEM_TABLE *mSt = nullptr;
  EFI_BOOT_SERVICES *mBs = nullptr;
  BINDING mBinding;
  NAME mName;
};

} // namespace qv::host
