/*
 * Gives several clients their own view of one simulated card. The binding's shims create and
 * destroy children on UEFI handles, and a child's shims lead from its protocol pointer back to the
 * child and the service that owns it. A child has to be configured before it can send; configuring
 * also brings the shared card to its initialized state. A transmit token is then flattened into
 * one Ethernet frame, handed to the card and completed within the same call, so no queue of
 * pending tokens exists.
 */
#include "devices/NetworkManaged.h"

#include <algorithm>
#include <cstring>

namespace qv::host {

// Protocol comes first because BindingOwner casts the binding's protocol pointer to BINDING.
struct ManagedNetworkService::BINDING {
  EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL Protocol;
  ManagedNetworkService *Owner;
};

// Protocol comes first because ChildOf casts the MNP pointer to CHILD. The record lives on the
// heap, so the interface address given to the boot services stays valid while the list of children
// grows or shrinks.
struct ManagedNetworkService::CHILD {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol{};
  ManagedNetworkService *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  // Config counts only while this is set; otherwise GetModeData reports kDefaultConfig.
  bool Configured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  // Joined multicast addresses, without duplicates. They are bookkeeping for Groups and are not
  // passed on to the card's receive filters.
  std::vector<EFI_MAC_ADDRESS> Groups;
};

namespace {

using CHILD = ManagedNetworkService::CHILD;

// What an unconfigured child reports, as OVMF's MNP does: ten-second queue timeouts, unicast and
// broadcast reception.
constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kDefaultConfig = {10000000, 10000000, 0,    TRUE,  FALSE,
                                                            TRUE,     FALSE,    TRUE, FALSE, FALSE};

// Valid just for pointers to a CHILD's own Protocol member. The shims test for null before they
// come here, since Service reads Owner through the result.
CHILD &ChildOf(EFI_MANAGED_NETWORK_PROTOCOL *This) { return *reinterpret_cast<CHILD *>(This); }
ManagedNetworkService &Service(EFI_MANAGED_NETWORK_PROTOCOL *This) { return *ChildOf(This).Owner; }

EFI_STATUS EFIAPI GetModeDataShim(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                  EFI_SIMPLE_NETWORK_MODE *Mode) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).GetModeData(ChildOf(This), Config, Mode);
}
EFI_STATUS EFIAPI ConfigureShim(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Configure(ChildOf(This), Config);
}
EFI_STATUS EFIAPI McastIpToMacShim(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                   EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).McastIpToMac(ChildOf(This), Ipv6, Ip, Mac);
}
EFI_STATUS EFIAPI GroupsShim(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join, EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Groups(ChildOf(This), Join, Mac);
}
EFI_STATUS EFIAPI TransmitShim(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Transmit(ChildOf(This), Token);
}
EFI_STATUS EFIAPI ReceiveShim(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Receive(ChildOf(This), Token);
}
EFI_STATUS EFIAPI CancelShim(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Cancel(ChildOf(This), Token);
}
EFI_STATUS EFIAPI PollShim(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Service(This).Poll(ChildOf(This));
}

// Copied into each new child, so a child carries its own table and its address identifies it.
constexpr EFI_MANAGED_NETWORK_PROTOCOL kChildTemplate = {GetModeDataShim, ConfigureShim, McastIpToMacShim, GroupsShim,
                                                         TransmitShim,    ReceiveShim,   CancelShim,       PollShim};

ManagedNetworkService &BindingOwner(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return *reinterpret_cast<ManagedNetworkService::BINDING *>(This)->Owner;
}

EFI_STATUS EFIAPI CreateChildShim(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return BindingOwner(This).CreateChild(ChildHandle);
}
EFI_STATUS EFIAPI DestroyChildShim(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return BindingOwner(This).DestroyChild(ChildHandle);
}

// Compares the six bytes of an Ethernet address; the rest of the larger EFI_MAC_ADDRESS is padding
// and may differ.
bool SameMac(const EFI_MAC_ADDRESS &A, const EFI_MAC_ADDRESS &B) { return std::memcmp(A.Addr, B.Addr, 6) == 0; }

// The frame a transmit token describes: the media header MNP builds when a destination is given
// (else the fragments carry it), then the fragments. False when the lengths do not add up.
bool BuildFrame(const EFI_MANAGED_NETWORK_TRANSMIT_DATA &Tx, const EFI_SIMPLE_NETWORK_MODE &Mode,
                std::vector<uint8_t> &Frame) {
  if (Tx.FragmentCount == 0) return false;
  if (Tx.DestinationAddress != nullptr) {
    // Without an explicit source the card's current station address is used, which may differ from
    // the permanent one.
    const EFI_MAC_ADDRESS &Source = Tx.SourceAddress != nullptr ? *Tx.SourceAddress : Mode.CurrentAddress;
    Frame.insert(Frame.end(), Tx.DestinationAddress->Addr, Tx.DestinationAddress->Addr + 6);
    Frame.insert(Frame.end(), Source.Addr, Source.Addr + 6);
    // The type goes out high byte first: 0x0800 becomes 08 00.
    Frame.push_back(uint8_t(Tx.ProtocolType >> 8));
    Frame.push_back(uint8_t(Tx.ProtocolType));
  } else if (Tx.HeaderLength != Mode.MediaHeaderSize) {
    return false;
  }
  size_t Carried = 0;
  for (UINT16 I = 0; I < Tx.FragmentCount; ++I) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = Tx.FragmentTable[I];
    // An empty fragment rejects the whole token. Frame may already hold some bytes by then, so a
    // caller must drop it on false.
    if (Fragment.FragmentBuffer == nullptr || Fragment.FragmentLength == 0) return false;
    auto *Bytes = static_cast<const uint8_t *>(Fragment.FragmentBuffer);
    Frame.insert(Frame.end(), Bytes, Bytes + Fragment.FragmentLength);
    Carried += Fragment.FragmentLength;
  }
  // DataLength leaves out the media header. With 100 bytes of data the fragments must total 100
  // when the header was built above, but 114 when they carry the 14-byte header themselves.
  size_t Expected = size_t(Tx.DataLength) + (Tx.DestinationAddress != nullptr ? 0 : Tx.HeaderLength);
  // The packet limit applies to the payload alone, so the header does not count against it.
  return Carried == Expected && Tx.DataLength <= Mode.MaxPacketSize;
}

} // namespace

ManagedNetworkService::ManagedNetworkService(EFI_BOOT_SERVICES *Bs, SimpleNetworkDevice &Snp)
    : mBs(Bs), mSnp(Snp), mBinding(std::make_unique<BINDING>()) {
  mBinding->Protocol.CreateChild = CreateChildShim;
  mBinding->Protocol.DestroyChild = DestroyChildShim;
  mBinding->Owner = this;
}

ManagedNetworkService::~ManagedNetworkService() = default;

EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL *ManagedNetworkService::Binding() { return &mBinding->Protocol; }

EFI_STATUS ManagedNetworkService::CreateChild(EFI_HANDLE *ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto Child = std::make_unique<CHILD>();
  Child->Protocol = kChildTemplate;
  Child->Owner = this;
  // Works on a copy, so the caller's handle stays as it was if installing fails. A null handle
  // asks the boot services for a new one; otherwise the protocol is added to the given handle.
  EFI_HANDLE Handle = *ChildHandle;
  EFI_STATUS Status = mBs->InstallProtocolInterface(&Handle, &EFI_MANAGED_NETWORK_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                                    &Child->Protocol);
  if (EFI_ERROR(Status)) return Status;
  Child->Handle = Handle;
  // Stored only once the install has succeeded; on the failure path above, the unique_ptr frees
  // the child.
  mChildren.push_back(std::move(Child));
  *ChildHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkService::DestroyChild(EFI_HANDLE ChildHandle) {
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto Found = std::find_if(mChildren.begin(), mChildren.end(),
                            [ChildHandle](const std::unique_ptr<CHILD> &C) { return C->Handle == ChildHandle; });
  if (Found == mChildren.end()) return EFI_UNSUPPORTED;
  // Uninstalling has to come before the erase, because the handle database points into the child's
  // memory. If it is refused, the child stays in the list and remains usable.
  EFI_STATUS Status =
      mBs->UninstallProtocolInterface(ChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL::Guid, &(*Found)->Protocol);
  if (EFI_ERROR(Status)) return Status;
  mChildren.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkService::GetModeData(CHILD &Child, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                              EFI_SIMPLE_NETWORK_MODE *Mode) const {
  // Both outputs are optional and are filled even for an unconfigured child, whose status is then
  // EFI_NOT_STARTED.
  if (Config != nullptr) *Config = Child.Configured ? Child.Config : kDefaultConfig;
  if (Mode != nullptr) *Mode = mSnp.Mode();
  return Child.Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS ManagedNetworkService::Configure(CHILD &Child, const EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  // A null Config resets this child alone: its groups are dropped, while the card stays up for the
  // other children.
  if (Config == nullptr) {
    Child.Configured = false;
    Child.Groups.clear();
    return EFI_SUCCESS;
  }
  // The first configured child brings the card up, as MNP owns the card once it binds to it.
  if (mSnp.Mode().State == EfiSimpleNetworkStopped && EFI_ERROR(mSnp.Start())) return EFI_DEVICE_ERROR;
  // The state is read again after Start, so a stopped card passes through both steps, a started
  // one through this one, and an initialized one through neither. The child's settings are stored
  // afterwards, so a card failure leaves its earlier configuration in force.
  if (mSnp.Mode().State == EfiSimpleNetworkStarted && EFI_ERROR(mSnp.Initialize())) return EFI_DEVICE_ERROR;
  Child.Config = *Config;
  Child.Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkService::McastIpToMac(CHILD &Child, BOOLEAN Ipv6, const EFI_IP_ADDRESS *Ip,
                                               EFI_MAC_ADDRESS *Mac) {
  if (!Child.Configured) return EFI_NOT_STARTED;
  return MulticastMacOf(Ipv6, Ip, Mac);
}

EFI_STATUS ManagedNetworkService::Groups(CHILD &Child, BOOLEAN Join, const EFI_MAC_ADDRESS *Mac) {
  if (!Child.Configured) return EFI_NOT_STARTED;
  if (Join && Mac == nullptr) return EFI_INVALID_PARAMETER;
  // The lowest bit of the first byte marks a group address: 01:00:5E:00:00:01 passes,
  // 52:54:00:00:00:01 does not.
  if (Mac != nullptr && (Mac->Addr[0] & 1) == 0) return EFI_INVALID_PARAMETER;
  if (!Child.Config.EnableMulticastReceive) return EFI_UNSUPPORTED;
  // Only a leave gets here with a null Mac, and it means leaving all groups; it succeeds even when
  // none were joined.
  if (Mac == nullptr) {
    Child.Groups.clear();
    return EFI_SUCCESS;
  }
  auto Found = std::find_if(Child.Groups.begin(), Child.Groups.end(),
                            [Mac](const EFI_MAC_ADDRESS &G) { return SameMac(G, *Mac); });
  bool Joined = Found != Child.Groups.end();
  // Joining twice and leaving an unknown group are errors, which keeps the list free of duplicates
  // and makes Found valid for the erase below.
  if (Join && Joined) return EFI_ALREADY_STARTED;
  if (!Join && !Joined) return EFI_NOT_FOUND;
  if (Join) {
    Child.Groups.push_back(*Mac);
  } else {
    Child.Groups.erase(Found);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkService::Transmit(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (!Child.Configured) return EFI_NOT_STARTED;
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> Frame;
  // A malformed token is refused before its status or event is touched, so the caller must not
  // wait on the event in that case.
  if (!BuildFrame(*Token->Packet.TxData, mSnp.Mode(), Frame)) return EFI_INVALID_PARAMETER;
  // The card's verdict goes into the token, not into the return value: if another user has shut
  // the card down, this call still returns EFI_SUCCESS and Token->Status holds the error. It is
  // written before the signal so that a notify function sees the final status.
  Token->Status = mSnp.SendFrame(std::move(Frame));
  (void)mBs->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS ManagedNetworkService::Receive(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (!Child.Configured) return EFI_NOT_STARTED;
  if (Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  // The token is not kept and its event is not signalled, so the caller still owns it and may
  // submit it again.
  return EFI_NOT_READY;
}

EFI_STATUS ManagedNetworkService::Cancel(CHILD &Child, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (!Child.Configured) return EFI_NOT_STARTED;
  // Tokens never wait in a queue here: a transmit completes at once and a receive is refused.
  return Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// There is no traffic to process, so polling a configured child reports EFI_NOT_READY.
EFI_STATUS ManagedNetworkService::Poll(CHILD &Child) { return Child.Configured ? EFI_NOT_READY : EFI_NOT_STARTED; }

} // namespace qv::host
