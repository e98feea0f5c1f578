/*
 * Keeps one interface's IPv4 settings and serves them through the IPv4 Config 2 protocol. Calls
 * enter through static shims that find the owning store from the protocol pointer. Reads turn the
 * settings in force, static or leased according to the policy, into the protocol's byte layouts;
 * writes are checked in full before they replace anything, then signal the events registered for
 * that data type. The store works on its own copy of the configuration, so what a boot writes does
 * not reach the description it was built from.
 */
#include "devices/NetworkIp4Config.h"

#include <algorithm>
#include <cstring>

namespace qv::host {

// Protocol has to stay the first member: callers hold its address, and Self casts that back to the
// whole INSTANCE. Owner is a plain pointer, so the store must stay at one address while the
// protocol is in use.
struct Ip4Config2Store::INSTANCE {
  EFI_IP4_CONFIG2_PROTOCOL Protocol;
  Ip4Config2Store *Owner;
};

namespace {

constexpr char16_t kInterfaceName[] = u"eth0";

Ip4Config2Store &Self(EFI_IP4_CONFIG2_PROTOCOL *This) {
  return *reinterpret_cast<Ip4Config2Store::INSTANCE *>(This)->Owner;
}

// The shims give the member functions the plain EFIAPI signature the protocol table needs, and
// refuse a null This before Self would follow it.
EFI_STATUS EFIAPI SetDataShim(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN DataSize,
                              VOID *Data) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).SetData(Type, DataSize, Data);
}
EFI_STATUS EFIAPI GetDataShim(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *DataSize,
                              VOID *Data) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).GetData(Type, DataSize, Data);
}
EFI_STATUS EFIAPI RegisterShim(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).RegisterDataNotify(Type, Event);
}
EFI_STATUS EFIAPI UnregisterShim(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).UnregisterDataNotify(Type, Event);
}

// Filled by position, so the order must match the function order in EFI_IP4_CONFIG2_PROTOCOL.
constexpr EFI_IP4_CONFIG2_PROTOCOL kTemplate = {SetDataShim, GetDataShim, RegisterShim, UnregisterShim};

uint32_t ToHost(const Ipv4 &A) { return uint32_t(A[0]) << 24 | uint32_t(A[1]) << 16 | uint32_t(A[2]) << 8 | A[3]; }

Ipv4 FromHost(uint32_t V) { return {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)}; }

// A host's own address or a gateway's: not 0.0.0.0, not class D/E, not the limited broadcast.
bool IsHostAddress(const Ipv4 &A) { return ToHost(A) != 0 && A[0] < 224; }

bool IsContiguousMask(const Ipv4 &Mask) {
  uint32_t M = ToHost(Mask);
  return M != 0 && (~M & (~M + 1)) == 0;
}

// Copies the raw bytes of the record, padding included, so T must be trivially copyable.
template <class T> void AppendRecord(std::vector<uint8_t> &Out, const T &Record) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Record);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

EFI_IPv4_ADDRESS AsUefi(const Ipv4 &A) { return EFI_IPv4_ADDRESS{{A[0], A[1], A[2], A[3]}}; }

std::vector<uint8_t> ListBytes(const std::vector<Ipv4> &List) {
  std::vector<uint8_t> Out;
  for (const Ipv4 &A : List)
    Out.insert(Out.end(), A.begin(), A.end());
  return Out;
}

// Also guards the index into mNotify, so it has to run before any lookup there.
bool ValidType(EFI_IP4_CONFIG2_DATA_TYPE Type) { return Type < Ip4Config2DataTypeMaximum; }

bool StaticPolicy(const NetworkIp4Config &C) { return C.Policy == Ip4Config2PolicyStatic; }

} // namespace

Ip4Config2Store::Ip4Config2Store(EFI_BOOT_SERVICES *Bs, const NetworkIp4Config &Config,
                                 const EFI_SIMPLE_NETWORK_MODE &Mode)
    : mBs(Bs), mMode(Mode), mConfig(Config), mInstance(std::make_unique<INSTANCE>(INSTANCE{kTemplate, this})) {}

Ip4Config2Store::~Ip4Config2Store() = default;

EFI_IP4_CONFIG2_PROTOCOL *Ip4Config2Store::Protocol() { return &mInstance->Protocol; }

// These four accessors are where the policy chooses between the static and the leased values; code
// reporting the settings in force should go through them.
Ipv4 Ip4Config2Store::Station() const { return StaticPolicy(mConfig) ? mConfig.Address : mConfig.DhcpAddress; }
Ipv4 Ip4Config2Store::Mask() const { return StaticPolicy(mConfig) ? mConfig.SubnetMask : mConfig.DhcpSubnetMask; }
const std::vector<Ipv4> &Ip4Config2Store::Gateways() const {
  return StaticPolicy(mConfig) ? mConfig.Gateways : mConfig.DhcpGateways;
}
const std::vector<Ipv4> &Ip4Config2Store::DnsServers() const {
  return StaticPolicy(mConfig) ? mConfig.DnsServers : mConfig.DhcpDnsServers;
}

// Returns the fixed record followed directly by its routes. RouteTable stays null here, because
// the final address of the routes is known only once GetData has copied them to the caller.
std::vector<uint8_t> Ip4Config2Store::InterfaceInfo() const {
  EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
  std::memcpy(Info.Name, kInterfaceName, sizeof(kInterfaceName));
  Info.IfType = mMode.IfType;
  Info.HwAddressSize = mMode.HwAddressSize;
  Info.HwAddress = mMode.CurrentAddress;
  // Under either policy a zero address means the interface is not configured, so address, mask and
  // routes are all left empty.
  bool HasAddress = ToHost(Station()) != 0;
  if (HasAddress) {
    Info.StationAddress = AsUefi(Station());
    Info.SubnetMask = AsUefi(Mask());
  }
  std::vector<EFI_IP4_ROUTE_TABLE> Routes;
  if (HasAddress) {
    Routes.push_back({AsUefi(FromHost(ToHost(Station()) & ToHost(Mask()))), AsUefi(Mask()), EFI_IPv4_ADDRESS{}});
    if (!Gateways().empty()) Routes.push_back({EFI_IPv4_ADDRESS{}, EFI_IPv4_ADDRESS{}, AsUefi(Gateways().front())});
  }
  Info.RouteTableSize = UINT32(Routes.size());
  std::vector<uint8_t> Out;
  AppendRecord(Out, Info);
  for (const EFI_IP4_ROUTE_TABLE &Route : Routes)
    AppendRecord(Out, Route);
  return Out;
}

// Nullopt means the type has no value now, which GetData reports as EFI_NOT_FOUND.
std::optional<std::vector<uint8_t>> Ip4Config2Store::Bytes(EFI_IP4_CONFIG2_DATA_TYPE Type) const {
  switch (Type) {
  case Ip4Config2DataTypeInterfaceInfo:
    return InterfaceInfo();
  case Ip4Config2DataTypePolicy: {
    std::vector<uint8_t> Out;
    // Written as a UINT32 so that its size is the one SetPolicy demands.
    AppendRecord(Out, UINT32(mConfig.Policy));
    return Out;
  }
  case Ip4Config2DataTypeManualAddress: {
    // A leased address is never reported as a manual one; it shows in the interface info only.
    if (!StaticPolicy(mConfig) || ToHost(mConfig.Address) == 0) return std::nullopt;
    std::vector<uint8_t> Out;
    AppendRecord(Out, EFI_IP4_CONFIG2_MANUAL_ADDRESS{AsUefi(mConfig.Address), AsUefi(mConfig.SubnetMask)});
    return Out;
  }
  case Ip4Config2DataTypeGateway:
    if (Gateways().empty()) return std::nullopt;
    return ListBytes(Gateways());
  case Ip4Config2DataTypeDnsServer:
    if (DnsServers().empty()) return std::nullopt;
    return ListBytes(DnsServers());
  default:
    return std::nullopt;
  }
}

EFI_STATUS Ip4Config2Store::GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *DataSize, VOID *Data) const {
  if (DataSize == nullptr || !ValidType(Type)) return EFI_INVALID_PARAMETER;
  std::optional<std::vector<uint8_t>> Out = Bytes(Type);
  if (!Out) return EFI_NOT_FOUND;
  // The usual two-call pattern: a first call with no buffer, or one too small, learns the size and
  // copies nothing. Two gateways, for example, need 8 bytes.
  if (Data == nullptr || *DataSize < Out->size()) {
    *DataSize = Out->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Out->data(), Out->size());
  *DataSize = Out->size();
  if (Type != Ip4Config2DataTypeInterfaceInfo) return EFI_SUCCESS;
  // The routes were copied right behind the record, so RouteTable is now pointed into the caller's
  // own buffer, or set to null when there are none. It stays valid only as long as that buffer
  // does. Going through memcpy avoids relying on the buffer's alignment.
  auto *Info = static_cast<uint8_t *>(Data);
  UINT32 Routes = 0;
  std::memcpy(&Routes, Info + offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize), sizeof(Routes));
  EFI_IP4_ROUTE_TABLE *Table =
      Routes == 0 ? nullptr : reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(Info + sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  std::memcpy(Info + offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable), &Table, sizeof(Table));
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Config2Store::SetPolicy(UINTN DataSize, const VOID *Data) {
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  if (DataSize != sizeof(UINT32)) return EFI_BAD_BUFFER_SIZE;
  UINT32 Policy = 0;
  std::memcpy(&Policy, Data, sizeof(Policy));
  if (Policy >= Ip4Config2PolicyMax) return EFI_INVALID_PARAMETER;
  // Setting the policy already in force keeps the static settings; only a real switch clears them.
  if (Policy == mConfig.Policy) return EFI_SUCCESS;
  mConfig.Policy = EFI_IP4_CONFIG2_POLICY(Policy);
  // Both directions start clean, so after a switch to static the interface has no address until
  // one is set.
  mConfig.Address = mConfig.SubnetMask = Ipv4{};
  mConfig.Gateways.clear();
  mConfig.DnsServers.clear();
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Config2Store::SetManualAddress(UINTN DataSize, const VOID *Data) {
  // Manual settings can be written under the static policy only, so a caller has to set the policy
  // first.
  if (!StaticPolicy(mConfig)) return EFI_WRITE_PROTECTED;
  // Null data with size zero is the request to clear; null data with any other size is an error.
  if (Data == nullptr && DataSize == 0) {
    mConfig.Address = mConfig.SubnetMask = Ipv4{};
    return EFI_SUCCESS;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  if (DataSize != sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)) return EFI_BAD_BUFFER_SIZE;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  std::memcpy(&Manual, Data, sizeof(Manual));
  Ipv4 Address{Manual.Address.Addr[0], Manual.Address.Addr[1], Manual.Address.Addr[2], Manual.Address.Addr[3]};
  Ipv4 Mask{Manual.SubnetMask.Addr[0], Manual.SubnetMask.Addr[1], Manual.SubnetMask.Addr[2], Manual.SubnetMask.Addr[3]};
  // Address and mask are checked together before either is stored, so a refused call leaves the
  // old pair intact.
  if (!IsHostAddress(Address) || !IsContiguousMask(Mask)) return EFI_INVALID_PARAMETER;
  mConfig.Address = Address;
  mConfig.SubnetMask = Mask;
  return EFI_SUCCESS;
}

// Shared by the gateway and DNS lists, and replaces the whole list instead of adding to it.
EFI_STATUS Ip4Config2Store::SetAddressList(std::vector<Ipv4> &List, UINTN DataSize, const VOID *Data) {
  if (!StaticPolicy(mConfig)) return EFI_WRITE_PROTECTED;
  if (Data == nullptr && DataSize == 0) {
    List.clear();
    return EFI_SUCCESS;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  // Accepts whole 4-byte addresses only: 8 bytes are two entries, 6 bytes are refused, and so is
  // an empty buffer that is not null.
  if (DataSize == 0 || DataSize % sizeof(EFI_IPv4_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  // Filled and checked apart from List, so one bad entry leaves the current list as it was.
  std::vector<Ipv4> New(DataSize / sizeof(EFI_IPv4_ADDRESS));
  std::memcpy(New.data(), Data, DataSize);
  if (!std::all_of(New.begin(), New.end(), IsHostAddress)) return EFI_INVALID_PARAMETER;
  List = std::move(New);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Config2Store::SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN DataSize, const VOID *Data) {
  if (!ValidType(Type)) return EFI_INVALID_PARAMETER;
  // Stands for the types without a case below, such as the interface info, which can be read but
  // not set.
  EFI_STATUS Status = EFI_WRITE_PROTECTED;
  switch (Type) {
  case Ip4Config2DataTypePolicy:
    Status = SetPolicy(DataSize, Data);
    break;
  case Ip4Config2DataTypeManualAddress:
    Status = SetManualAddress(DataSize, Data);
    break;
  case Ip4Config2DataTypeGateway:
    Status = SetAddressList(mConfig.Gateways, DataSize, Data);
    break;
  case Ip4Config2DataTypeDnsServer:
    Status = SetAddressList(mConfig.DnsServers, DataSize, Data);
    break;
  default:
    break;
  }
  if (EFI_ERROR(Status)) return Status;
  // Runs after the new value is stored, so a handler that reads the data back sees it. A
  // successful call that changed nothing signals too.
  Notify(Type);
  // Every change but the DNS list moves the station address or the routes.
  if (Type != Ip4Config2DataTypeDnsServer) Notify(Ip4Config2DataTypeInterfaceInfo);
  return EFI_SUCCESS;
}

void Ip4Config2Store::Notify(EFI_IP4_CONFIG2_DATA_TYPE Type) {
  for (EFI_EVENT Event : mNotify[Type])
    (void)mBs->SignalEvent(Event);
}

EFI_STATUS Ip4Config2Store::RegisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (!ValidType(Type) || Event == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_EVENT> &List = mNotify[Type];
  // An event may be registered once per data type, though the same event can serve several types.
  if (std::find(List.begin(), List.end(), Event) != List.end()) return EFI_ACCESS_DENIED;
  List.push_back(Event);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Config2Store::UnregisterDataNotify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (!ValidType(Type) || Event == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_EVENT> &List = mNotify[Type];
  auto Found = std::find(List.begin(), List.end(), Event);
  // The search covers this type's list only, so an event registered under another type is not
  // found and stays registered there.
  if (Found == List.end()) return EFI_NOT_FOUND;
  List.erase(Found);
  return EFI_SUCCESS;
}

} // namespace qv::host
