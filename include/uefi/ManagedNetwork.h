// Managed Network protocol and its service binding (UEFI 2.10): shared, queued access to one card
// for several clients.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/ServiceBinding.h"
#include "uefi/SimpleNetwork.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

// Lets several clients share one network card with asynchronous packet I/O. A client obtains its
// own EFI_MANAGED_NETWORK_PROTOCOL instance through the service binding, calls Configure with a
// config record, then hands completion tokens to Transmit or Receive. A token carries an event, a
// status and a pointer to the packet description. The static_asserts pin the layouts because
// driver and client exchange these records in memory and must agree on the offsets.
struct EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xf36ff770, 0xa7e1, 0x42cf, {0x9e, 0xd2, 0x56, 0xf0, 0xf2, 0x71, 0xf4, 0x4c}};
};
static_assert(sizeof(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL) == 16);

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue; // microseconds; 0 for none
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter; // 0 receives every protocol
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, ProtocolTypeFilter) == 8);
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, EnableUnicastReceive) == 10);
static_assert(offsetof(EFI_MANAGED_NETWORK_CONFIG_DATA, DisableBackgroundPolling) == 16);
// The seven flags fill offsets 10 to 16, so 17 bytes are used; UINT32 alignment pads the size to
// 20.
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent; // signalled by the receiver when it is done with the packet
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  // These four pointers refer to packet storage that the driver takes back, so they must not be
  // used after RecycleEvent is signalled.
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, RecycleEvent) == 16);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, BroadcastFlag) == 40);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, DestinationAddress) == 48);
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS *DestinationAddress; // null: the fragments already carry the media header
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  // The fragment lengths must add up to HeaderLength + DataLength; HeaderLength is 0 when
  // DestinationAddress is given.
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // The table runs past its declared single entry to FragmentCount entries, so larger records need
  // extra room: three fragments take 32 + 3 * 16 = 80 bytes, not the 48 of sizeof.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, ProtocolType) == 16);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, HeaderLength) == 24);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentCount) == 26);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);
static_assert(sizeof(EFI_MANAGED_NETWORK_TRANSMIT_DATA) == 48);

struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Receive fills in RxData on completion, while the caller sets TxData before Transmit. Both
  // share storage, so the call the token was passed to decides which one is valid.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x7ab33a91, 0xace5, 0x4326, {0xb5, 0x72, 0xe7, 0xee, 0x33, 0xd3, 0x9f, 0x16}};
  // EFI_NOT_STARTED while unconfigured, with the default configuration and the card's mode returned.
  EFI_STATUS(EFIAPI *GetModeData)
  (EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
   EFI_SIMPLE_NETWORK_MODE *SnpModeData);
  // A null MnpConfigData returns the instance to the unconfigured state, cancelling its tokens.
  EFI_STATUS(EFIAPI *Configure)(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
  EFI_STATUS(EFIAPI *McastIpToMac)
  (EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress, EFI_MAC_ADDRESS *MacAddress);
  // With JoinFlag FALSE, a null MacAddress leaves all joined groups.
  EFI_STATUS(EFIAPI *Groups)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress);
  EFI_STATUS(EFIAPI *Transmit)(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  EFI_STATUS(EFIAPI *Receive)(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  // A null Token cancels every pending transmit and receive of this instance; cancelled tokens are
  // still signalled, with Status EFI_ABORTED.
  EFI_STATUS(EFIAPI *Cancel)(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
  // Lets the driver move packets at once, which matters most when DisableBackgroundPolling has
  // turned off its timer.
  EFI_STATUS(EFIAPI *Poll)(EFI_MANAGED_NETWORK_PROTOCOL *This);
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 64);
