// The simulated machine's network card: a PCI function (QEMU's e1000 by default) and below it the
// interface handle at PciRoot(0x0)/Pci(D,F)/MAC(<address>,0x1) carrying Simple Network, the Managed
// Network service binding and IPv4 Config 2, and below that the network boot children with Load
// File: .../MAC(...)/IPv4(0.0.0.0) and, when the card is asked to, .../MAC(...)/IPv6(::), as OVMF's
// network stack offers them. The component's image is the card's driver: it opens the PCI function
// BY_DRIVER, the handles below as its children, and names the card "MODEL - MAC" through Component
// Name 2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "devices/DeviceDriver.h"
#include "devices/NetworkConfig.h"
#include "devices/NetworkIp4Config.h"
#include "devices/NetworkLoadFile.h"
#include "devices/NetworkManaged.h"
#include "devices/NetworkSimple.h"
#include "devices/Pci.h"

namespace qv::host {

// The PCI function of the card: class 0x02/0x00, a 128 KiB register BAR and a 64-byte I/O BAR.
PciFunctionConfig NetworkPciFunction(const NetworkCardConfig &Config);
// What the card's driver calls the card: "MODEL - 52:54:00:12:34:56"; empty without a model.
std::u16string NetworkControllerName(const NetworkCardConfig &Config);

class NetworkCard : public BootComponent {
public:
  explicit NetworkCard(NetworkCardConfig Config);
  ~NetworkCard() override;
  const char *Name() const override { return "NetworkCard"; }
  // Creates the PCI function and the interface handle afresh; what fails is listed in Problems.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  // The protocol objects stay until the next Start, so a test can read what the boot sent.
  void Stop() override;

  const NetworkCardConfig &Config() const { return mConfig; }
  EFI_HANDLE Handle() const { return mHandle; } // the interface (MAC) handle
  const std::vector<uint8_t> &DevicePath() const { return mDevicePath; }
  EFI_HANDLE Ip4Handle() const { return mIp4Handle; } // the IPv4 network boot child
  const std::vector<uint8_t> &Ip4DevicePath() const { return mIp4Path; }
  EFI_HANDLE Ip6Handle() const { return mIp6Handle; } // null unless the card boots over IPv6
  const std::vector<uint8_t> &Ip6DevicePath() const { return mIp6Path; }
  PciFunction *Pci() const { return mPci.get(); }
  SimpleNetworkDevice *Snp() const { return mSnp.get(); }
  ManagedNetworkService *Mnp() const { return mMnp.get(); }
  Ip4Config2Store *Ip4Config() const { return mIp4.get(); }
  NetworkBootFile *BootFile() const { return mBoot.get(); }   // on the IPv4 child
  NetworkBootFile *BootFile6() const { return mBoot6.get(); } // on the IPv6 child
  const ComponentNames &Names() const { return *mNames; }
  const std::vector<std::string> &Problems() const { return mProblems; }

private:
  void StartDriver(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle);
  void AdoptChildHandle(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle, EFI_HANDLE Child);
  EFI_HANDLE StartBootChild(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle, std::vector<uint8_t> &Path,
                            NetworkBootFile &Boot, const char *What);

  NetworkCardConfig mConfig;
  std::unique_ptr<PciFunction> mPci;
  std::unique_ptr<SimpleNetworkDevice> mSnp;
  std::unique_ptr<ManagedNetworkService> mMnp;
  std::unique_ptr<Ip4Config2Store> mIp4;
  std::unique_ptr<NetworkBootFile> mBoot;
  std::unique_ptr<NetworkBootFile> mBoot6;
  std::unique_ptr<ComponentNames> mNames;
  std::vector<uint8_t> mDevicePath;
  std::vector<uint8_t> mIp4Path;
  std::vector<uint8_t> mIp6Path;
  EFI_HANDLE mHandle = nullptr;
  EFI_HANDLE mIp4Handle = nullptr;
  EFI_HANDLE mIp6Handle = nullptr;
  std::vector<std::string> mProblems;
};

} // namespace qv::host
