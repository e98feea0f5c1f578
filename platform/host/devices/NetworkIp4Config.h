// The card's IPv4 Config 2 protocol: the policy and the static settings from the machine's
// description, changeable by SetData; under the DHCP policy the lease of the simulated DHCP server
// is in force at once. Data-change events are signalled after every successful SetData.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "devices/NetworkConfig.h"
#include "uefi/Ip4Config2.h"
#include "uefi/SimpleNetwork.h"
#include "uefi/Uefi.h"

namespace qv::host {

class Ip4Config2Store {
public:
  // Mode is the card's, read for the interface info (it outlives this store).
  Ip4Config2Store(EFI_BOOT_SERVICES *Bs, const NetworkIp4Config &Config, const EFI_SIMPLE_NETWORK_MODE &Mode);
  ~Ip4Config2Store();
  Ip4Config2Store(const Ip4Config2Store &) = delete;
  Ip4Config2Store &operator=(const Ip4Config2Store &) = delete;

  EFI_IP4_CONFIG2_PROTOCOL *Protocol();

  // EFI_SUCCESS; EFI_INVALID_PARAMETER for an unknown type, null Data with a nonzero size, or an
  // address that cannot be a host's (zero, multicast, broadcast, a mask with holes); EFI_BAD_BUFFER_SIZE
  // when the size does not fit the type; EFI_WRITE_PROTECTED for the interface info, or static
  // settings while the policy is DHCP. A new policy drops the static settings.
  [[nodiscard]] EFI_STATUS SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN DataSize, const VOID *Data);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a null DataSize or an unknown type; EFI_NOT_FOUND for
  // data not set; EFI_BUFFER_TOO_SMALL with the size needed. The interface info's route table
  // follows the record inside Data.
  [[nodiscard]] EFI_STATUS GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *DataSize, VOID *Data) const;
  // EFI_INVALID_PARAMETER for an unknown type or a null event; EFI_ACCESS_DENIED when the event is
  // already registered for the type.
  [[nodiscard]] EFI_STATUS RegisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event);
  // EFI_INVALID_PARAMETER as above; EFI_NOT_FOUND for an event not registered for the type.
  [[nodiscard]] EFI_STATUS UnregisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event);

  struct INSTANCE;

private:
  // The bytes GetData returns for Type (the route table's pointer left null), or nothing.
  std::optional<std::vector<uint8_t>> Bytes(EFI_IP4_CONFIG2_DATA_TYPE Type) const;
  std::vector<uint8_t> InterfaceInfo() const;
  Ipv4 Station() const;
  Ipv4 Mask() const;
  const std::vector<Ipv4> &Gateways() const;
  const std::vector<Ipv4> &DnsServers() const;
  void Notify(EFI_IP4_CONFIG2_DATA_TYPE Type);

  EFI_STATUS SetPolicy(UINTN DataSize, const VOID *Data);
  EFI_STATUS SetManualAddress(UINTN DataSize, const VOID *Data);
  EFI_STATUS SetAddressList(std::vector<Ipv4> &List, UINTN DataSize, const VOID *Data);

  EFI_BOOT_SERVICES *mBs;
  const EFI_SIMPLE_NETWORK_MODE &mMode;
  NetworkIp4Config mConfig;
  std::unique_ptr<INSTANCE> mInstance;
  std::vector<EFI_EVENT> mNotify[Ip4Config2DataTypeMaximum];
};

} // namespace qv::host
