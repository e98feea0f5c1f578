// The card's Managed Network service: the service binding creates MNP children, each configured on
// its own. A configured child sends through the card's Simple Network protocol (starting and
// initializing the card as MNP does when it takes it over); nothing is ever received.
#pragma once

#include <memory>
#include <vector>

#include "devices/NetworkSimple.h"
#include "uefi/ManagedNetwork.h"
#include "uefi/Uefi.h"

namespace qv::host {

class ManagedNetworkService {
public:
  ManagedNetworkService(EFI_BOOT_SERVICES *Bs, SimpleNetworkDevice &Snp);
  ~ManagedNetworkService();
  ManagedNetworkService(const ManagedNetworkService &) = delete;
  ManagedNetworkService &operator=(const ManagedNetworkService &) = delete;

  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL *Binding();
  size_t ChildCount() const { return mChildren.size(); }

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a null ChildHandle; else what installing returned.
  [[nodiscard]] EFI_STATUS CreateChild(EFI_HANDLE *ChildHandle);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for null; EFI_UNSUPPORTED for a handle without one of our
  // children; else what uninstalling returned (the child stays when someone holds it open).
  [[nodiscard]] EFI_STATUS DestroyChild(EFI_HANDLE ChildHandle);

  struct CHILD; // one MNP instance: its protocol, configuration and joined groups
  struct BINDING;

  // The MNP members, as the UEFI Managed Network protocol documents them; every one but
  // GetModeData and Configure returns EFI_NOT_STARTED while the child is unconfigured.
  [[nodiscard]] EFI_STATUS GetModeData(CHILD &Child, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                       EFI_SIMPLE_NETWORK_MODE *Mode) const;
  [[nodiscard]] EFI_STATUS Configure(CHILD &Child, const EFI_MANAGED_NETWORK_CONFIG_DATA *Config);
  [[nodiscard]] EFI_STATUS McastIpToMac(CHILD &Child, BOOLEAN Ipv6, const EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac);
  [[nodiscard]] EFI_STATUS Groups(CHILD &Child, BOOLEAN Join, const EFI_MAC_ADDRESS *Mac);
  // Sends at once: Token->Status is set and Token->Event signalled before this returns.
  [[nodiscard]] EFI_STATUS Transmit(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  // EFI_NOT_READY once configured: no frame ever arrives.
  [[nodiscard]] EFI_STATUS Receive(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  [[nodiscard]] EFI_STATUS Cancel(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  [[nodiscard]] EFI_STATUS Poll(CHILD &Child);

private:
  EFI_BOOT_SERVICES *mBs;
  SimpleNetworkDevice &mSnp;
  std::unique_ptr<BINDING> mBinding;
  std::vector<std::unique_ptr<CHILD>> mChildren;
};

} // namespace qv::host
