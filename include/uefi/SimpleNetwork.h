// Simple Network protocol (UEFI 2.10): the raw frame interface of one network interface card.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Models a network card as a state machine with a method table and a mode block that mirrors its
// current settings. Start and then Initialize must succeed before frames can move; Shutdown and
// Stop undo them in reverse order. Transmit only queues a frame, so its buffer stays in use until
// GetStatus hands the address back through TxBuf. Receive polls for one frame at a time, and
// WaitForPacket lets a caller wait between polls. Callers read Mode but change it through the
// methods.
constexpr UINT64 EFI_SIMPLE_NETWORK_PROTOCOL_REVISION = 0x00010000;
// Fixes the array size inside the mode block, and so every later offset: 40 + 16 * 32 = 552 for
// CurrentAddress. Changing it breaks the layout.
constexpr UINT32 MAX_MCAST_FILTER_CNT = 16;

enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped,
  // Start leads from Stopped to here and Initialize on to Initialized; Shutdown returns to this
  // state, from which Stop is possible.
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
};

// Filter bits combine by OR; unicast plus broadcast is 0x01 | 0x04 = 0x05, the usual choice for
// ordinary IP traffic.
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_UNICAST = 0x01;
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST = 0x02;
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST = 0x04;
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS = 0x08;
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST = 0x10;

// Bits reported by GetStatus in InterruptStatus. They overlap the receive filter values
// numerically, so the two sets must not be mixed.
constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT = 0x01;
constexpr UINT32 EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT = 0x02;
constexpr UINT32 EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT = 0x04;
constexpr UINT32 EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT = 0x08;

// IfType values are the ARP hardware types of RFC 1700; 1 is Ethernet.
constexpr UINT8 NET_IFTYPE_ETHERNET = 0x01;

struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State; // an EFI_SIMPLE_NETWORK_STATE
  // Number of meaningful bytes in each EFI_MAC_ADDRESS, which is a 32-byte container; Ethernet
  // uses 6. Compare or print just this many.
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize; // excluding the media header
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  // The mask tells which filter bits the card supports, and the setting below which are active
  // now.
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  // Just this many leading entries of MCastFilter are valid.
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  // Check this before MediaPresent; when it is false, MediaPresent says nothing about the cable.
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, BroadcastAddress) == 584);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, PermanentAddress) == 616);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent) == 652);
// The last flag ends at 653, and 4-byte alignment rounds the size up to 656.
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);

// Has 26 counters of 8 bytes, 208 in total. Statistics takes the caller's table size in
// StatisticsSize and writes back the size available.
struct EFI_NETWORK_STATISTICS {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
};
static_assert(sizeof(EFI_NETWORK_STATISTICS) == 208);

struct EFI_SIMPLE_NETWORK_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xa19832b9, 0xac25, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Start)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Stop)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Initialize)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize);
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *Shutdown)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  // Enable bits are added first and Disable bits removed afterwards, so a bit in both ends up off.
  // From setting 0x01, Enable 0x06 and Disable 0x04 give 0x07 and then 0x03.
  EFI_STATUS(EFIAPI *ReceiveFilters)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
   EFI_MAC_ADDRESS *MCastFilter);
  // With Reset true the card goes back to PermanentAddress and New is not used.
  EFI_STATUS(EFIAPI *StationAddress)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New);
  EFI_STATUS(EFIAPI *Statistics)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *StatisticsSize, EFI_NETWORK_STATISTICS *StatisticsTable);
  EFI_STATUS(EFIAPI *MCastIpToMac)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
  // ReadWrite is true for a read and false for a write. Offset and BufferSize must be multiples of
  // NvRamAccessSize.
  EFI_STATUS(EFIAPI *NvData)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize, VOID *Buffer);
  // TxBuf returns the address of a transmitted buffer the card is done with, or null.
  EFI_STATUS(EFIAPI *GetStatus)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf);
  // With HeaderSize nonzero the card builds the media header from SrcAddr, DestAddr and Protocol.
  EFI_STATUS(EFIAPI *Transmit)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
   EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  // Returns EFI_NOT_READY when no frame is waiting. BufferSize carries the capacity in and the
  // frame length out, so set it again before each call.
  EFI_STATUS(EFIAPI *Receive)
  (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
   EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Start) == 8);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, ReceiveFilters) == 48);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, GetStatus) == 88);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, WaitForPacket) == 112);
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128);
