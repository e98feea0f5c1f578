// The plain description of the simulated machine's network card, which the scenario layer fills and
// NetworkCard installs at the start of every boot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Ip4Config2.h"
#include "uefi/Status.h"

namespace qv::host {

using Ipv4 = std::array<uint8_t, 4>;

struct NetworkIp4Config {
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  // The static settings; a zero address means none is set.
  Ipv4 Address{};
  Ipv4 SubnetMask{};
  std::vector<Ipv4> Gateways;
  std::vector<Ipv4> DnsServers;
  // What the network's DHCP server leases when the policy is DHCP (QEMU's user network by default);
  // a zero address means no server answers.
  Ipv4 DhcpAddress{10, 0, 2, 15};
  Ipv4 DhcpSubnetMask{255, 255, 255, 0};
  std::vector<Ipv4> DhcpGateways{{10, 0, 2, 2}};
  std::vector<Ipv4> DhcpDnsServers{{10, 0, 2, 3}};
};

enum class NetworkBootAnswer {
  NotFound, // no boot server answers: EFI_NOT_FOUND
  Image,    // the boot server sends ImageFile's bytes (or ImageBytes)
  Error,    // the download fails with ErrorStatus
};

struct NetworkBootConfig {
  NetworkBootAnswer Answer = NetworkBootAnswer::NotFound;
  std::string ImageFile; // a host file, e.g. a PE32+ .efi, read at the start of each boot
  std::vector<uint8_t> ImageBytes;
  EFI_STATUS ErrorStatus = EFI_TIMEOUT;
};

struct NetworkCardConfig {
  uint8_t Device = 0x2; // PCI device and function on bus 0
  uint8_t Function = 0x0;
  // QEMU's e1000: Intel 82540EM.
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0x100E;
  uint16_t SubsystemVendorId = 0x1AF4;
  uint16_t SubsystemId = 0x1100;
  std::array<uint8_t, 6> MacAddress{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  // The card's name as its driver gives it, before " - " and the address; empty: the driver
  // carries no Component Name 2.
  std::string Model = "Intel(R) PRO/1000 MT Network Connection";
  bool MediaPresent = true; // a cable in the socket
  bool Ipv6 = false;        // a network boot over IPv6 as well, on a child of its own
  NetworkIp4Config Ip4;
  NetworkBootConfig Boot;
};

} // namespace qv::host
