// A core with the default laptop's devices installed, and helpers to find a device by its path text.
#pragma once

#include <string>

#include "CoreFixture.h"
#include "devices/MachineDevicesComponent.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"

namespace qv::host::test {

class DevicesFixture : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    StartDevices();
  }
  void TearDown() override {
    Devices.Stop();
    KitInitialize(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  void StartDevices() {
    KitInitialize(nullptr, St);
    // The component's image is the NVMe controllers' driver.
    Devices.Start(C->CreateComponentImage("MachineDevices"), St);
    EXPECT_TRUE(Devices.Errors().empty()) << Devices.Errors().front();
  }
  // The next boot: a fresh core, with the devices started again from their current description.
  void Reboot() {
    Devices.Stop();
    MakeCore(BaseConfig());
    StartDevices();
  }

  std::string PathText(EFI_HANDLE Handle) {
    VOID *Path = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Path))) return "";
    CHAR16 *Text = ConvertDevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), FALSE, FALSE);
    std::string Out = Utf8FromUtf16(Text);
    (void)Bs->FreePool(Text);
    return Out;
  }
  EFI_HANDLE FindByPath(const std::string &Text) {
    for (EFI_HANDLE Handle : C->AllHandles()) {
      if (PathText(Handle) == Text) return Handle;
    }
    return nullptr;
  }
  template <class T> T *Protocol(const std::string &Path) {
    EFI_HANDLE Handle = FindByPath(Path);
    VOID *Interface = nullptr;
    if (Handle == nullptr || EFI_ERROR(Bs->HandleProtocol(Handle, &T::Guid, &Interface))) return nullptr;
    return static_cast<T *>(Interface);
  }

  MachineDevicesComponent Devices{DefaultLaptopDevices()};
};

constexpr const char *kSsdPath = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const char *kOpticalPath = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
constexpr const char *kNvmePath = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)";
constexpr const char *kUsbPath = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";

} // namespace qv::host::test
