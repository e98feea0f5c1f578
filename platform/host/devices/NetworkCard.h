// The simulated machine's network card: a PCI function (QEMU's e1000 by default) and below it the
// interface handle at PciRoot(0x0)/Pci(D,F)/MAC(<address>,0x1) carrying Simple Network, the Managed
// Network service binding, IPv4 Config 2 and Load File, as OVMF's network stack offers them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "devices/NetworkConfig.h"
#include "devices/NetworkIp4Config.h"
#include "devices/NetworkLoadFile.h"
#include "devices/NetworkManaged.h"
#include "devices/NetworkSimple.h"
#include "devices/Pci.h"

namespace qv::host {

// The PCI function of the card: class 0x02/0x00, a 128 KiB register BAR and a 64-byte I/O BAR.
PciFunctionConfig NetworkPciFunction(const NetworkCardConfig &Config);

class NetworkCard : public BootComponent {
public:
  explicit NetworkCard(NetworkCardConfig Config) : mConfig(std::move(Config)) {}
  ~NetworkCard() override;
  const char *Name() const override { return "NetworkCard"; }
  // Creates the PCI function and the interface handle afresh; what fails is listed in Problems.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  // The protocol objects stay until the next Start, so a test can read what the boot sent.
  void Stop() override;

  const NetworkCardConfig &Config() const { return mConfig; }
  EFI_HANDLE Handle() const { return mHandle; }
  const std::vector<uint8_t> &DevicePath() const { return mDevicePath; }
  PciFunction *Pci() const { return mPci.get(); }
  SimpleNetworkDevice *Snp() const { return mSnp.get(); }
  ManagedNetworkService *Mnp() const { return mMnp.get(); }
  Ip4Config2Store *Ip4Config() const { return mIp4.get(); }
  NetworkBootFile *BootFile() const { return mBoot.get(); }
  const std::vector<std::string> &Problems() const { return mProblems; }

private:
  NetworkCardConfig mConfig;
  std::unique_ptr<PciFunction> mPci;
  std::unique_ptr<SimpleNetworkDevice> mSnp;
  std::unique_ptr<ManagedNetworkService> mMnp;
  std::unique_ptr<Ip4Config2Store> mIp4;
  std::unique_ptr<NetworkBootFile> mBoot;
  std::vector<uint8_t> mDevicePath;
  EFI_HANDLE mHandle = nullptr;
  std::vector<std::string> mProblems;
};

} // namespace qv::host
