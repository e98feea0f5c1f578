#include "devices/NetworkCard.h"

#include <cstdio>
#include <cstring>

#include "devices/DevicePathNodes.h"

namespace qv::host {

namespace {

constexpr uint8_t kClassNetwork = 0x02;
constexpr uint8_t kSubClassEthernet = 0x00;

std::string StatusText(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Status));
  return Text;
}

} // namespace

PciFunctionConfig NetworkPciFunction(const NetworkCardConfig &Config) {
  PciFunctionConfig Pci;
  Pci.Device = Config.Device;
  Pci.Function = Config.Function;
  Pci.VendorId = Config.VendorId;
  Pci.DeviceId = Config.DeviceId;
  Pci.RevisionId = 0x03;
  Pci.ClassCode = kClassNetwork;
  Pci.SubClass = kSubClassEthernet;
  Pci.SubsystemVendorId = Config.SubsystemVendorId;
  Pci.SubsystemId = Config.SubsystemId;
  Pci.Bars[0] = {0x20000, 0xFEB80000, false, false, false};
  Pci.Bars[1] = {0x40, 0xC000, true, false, false};
  return Pci;
}

NetworkCard::~NetworkCard() = default;

void NetworkCard::Start(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  mProblems.clear();
  mHandle = nullptr;
  mBoot.reset();
  mIp4.reset();
  mMnp.reset();
  mSnp.reset();
  EFI_STATUS Status = PciFunction::Create(Bs, NetworkPciFunction(mConfig), mPci);
  if (EFI_ERROR(Status)) {
    mPci.reset();
    mProblems.push_back("the PCI function could not be created: " + StatusText(Status));
    return;
  }
  auto Mac = MakeNode<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  std::memcpy(Mac.MacAddress.Addr, mConfig.MacAddress.data(), mConfig.MacAddress.size());
  Mac.IfType = NET_IFTYPE_ETHERNET;
  mDevicePath = mPci->ChildPath(&Mac, sizeof(Mac));

  mSnp = std::make_unique<SimpleNetworkDevice>(Bs, mConfig);
  mMnp = std::make_unique<ManagedNetworkService>(Bs, *mSnp);
  mIp4 = std::make_unique<Ip4Config2Store>(Bs, mConfig.Ip4, mSnp->Mode());
  mBoot = std::make_unique<NetworkBootFile>(mConfig.Boot, mSnp->Mode());
  std::string Error;
  if (!mBoot->Prepare(Error)) mProblems.push_back("network boot image: " + Error);

  Status = Bs->InstallMultipleProtocolInterfaces(
      &mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, mDevicePath.data(), &EFI_SIMPLE_NETWORK_PROTOCOL::Guid,
      mSnp->Protocol(), &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid, mMnp->Binding(),
      &EFI_IP4_CONFIG2_PROTOCOL::Guid, mIp4->Protocol(), &EFI_LOAD_FILE_PROTOCOL::Guid, mBoot->Protocol(), nullptr);
  if (EFI_ERROR(Status)) {
    mHandle = nullptr;
    mProblems.push_back("the interface handle could not be installed: " + StatusText(Status));
  }
}

// The boot's core goes away with its handles after the components stop, so nothing is uninstalled.
void NetworkCard::Stop() { mHandle = nullptr; }

} // namespace qv::host
