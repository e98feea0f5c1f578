// The card's Simple Network protocol: the Stopped/Started/Initialized state machine, the mode
// record, and a transmit path that keeps every frame for the boot's record. Nothing ever arrives:
// receiving reports EFI_NOT_READY until a later stage adds a simulated network behind the card.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "devices/NetworkConfig.h"
#include "uefi/SimpleNetwork.h"
#include "uefi/Uefi.h"

namespace qv::host {

// The multicast MAC an IPv4 (01-00-5E + low 23 bits) or IPv6 (33-33 + low 32 bits) group maps to.
// EFI_SUCCESS; EFI_INVALID_PARAMETER for null pointers or an IPv4 address outside 224.0.0.0/4.
[[nodiscard]] EFI_STATUS MulticastMacOf(BOOLEAN IPv6, const EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac);

class SimpleNetworkDevice {
public:
  // Bs creates the WaitForPacket event.
  SimpleNetworkDevice(EFI_BOOT_SERVICES *Bs, const NetworkCardConfig &Config);
  ~SimpleNetworkDevice();
  SimpleNetworkDevice(const SimpleNetworkDevice &) = delete;
  SimpleNetworkDevice &operator=(const SimpleNetworkDevice &) = delete;

  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol();
  const EFI_SIMPLE_NETWORK_MODE &Mode() const { return mMode; }
  // Whole frames, media header included, in the order they were sent.
  const std::vector<std::vector<uint8_t>> &Transmitted() const { return mTransmitted; }

  // Each returns EFI_NOT_STARTED when the card is stopped, and the members that need an initialized
  // card EFI_DEVICE_ERROR when it is only started, as the UEFI Simple Network protocol says.
  // Start: EFI_ALREADY_STARTED unless stopped. Stop: EFI_DEVICE_ERROR when initialized.
  [[nodiscard]] EFI_STATUS Start();
  [[nodiscard]] EFI_STATUS Stop();
  // EFI_DEVICE_ERROR when already initialized.
  [[nodiscard]] EFI_STATUS Initialize();
  [[nodiscard]] EFI_STATUS Reset();
  [[nodiscard]] EFI_STATUS Shutdown();
  // EFI_INVALID_PARAMETER for bits outside ReceiveFilterMask or a bad multicast list.
  [[nodiscard]] EFI_STATUS ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                                          const EFI_MAC_ADDRESS *Filter);
  // EFI_INVALID_PARAMETER for a null or multicast New when Reset is FALSE.
  [[nodiscard]] EFI_STATUS StationAddress(BOOLEAN Reset, const EFI_MAC_ADDRESS *New);
  [[nodiscard]] EFI_STATUS McastIpToMac(BOOLEAN IPv6, const EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac);
  // EFI_INVALID_PARAMETER when both outputs are null. The interrupt bits are cleared by reading them.
  [[nodiscard]] EFI_STATUS GetStatus(UINT32 *InterruptStatus, VOID **TxBuf);
  // EFI_BUFFER_TOO_SMALL when BufferSize is below the media header; EFI_INVALID_PARAMETER for a null
  // buffer, a HeaderSize other than 0 or the media header size, a missing destination or protocol
  // when the card is to build the header, or a frame above the maximum.
  [[nodiscard]] EFI_STATUS Transmit(UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *Src,
                                    const EFI_MAC_ADDRESS *Dest, const UINT16 *Protocol);
  // A whole frame from inside the firmware (MNP): recorded like Transmit's, without a buffer for
  // GetStatus to hand back. EFI_NOT_STARTED or EFI_DEVICE_ERROR as above; EFI_BUFFER_TOO_SMALL or
  // EFI_INVALID_PARAMETER for a frame below the media header or above the maximum.
  [[nodiscard]] EFI_STATUS SendFrame(std::vector<uint8_t> Frame);
  // EFI_INVALID_PARAMETER for a null buffer or size; else EFI_NOT_READY: no frame ever arrives.
  [[nodiscard]] EFI_STATUS Receive(UINTN *BufferSize, VOID *Buffer);

  struct INSTANCE; // the protocol and its owner, for the EFIAPI shims

private:
  // EFI_SUCCESS when the card is in Wanted, else the status a call needing Wanted returns.
  EFI_STATUS Require(EFI_SIMPLE_NETWORK_STATE Wanted) const;

  EFI_BOOT_SERVICES *mBs;
  std::unique_ptr<INSTANCE> mInstance;
  EFI_SIMPLE_NETWORK_MODE mMode{};
  std::vector<std::vector<uint8_t>> mTransmitted;
  std::deque<VOID *> mRecycled; // sent buffers GetStatus has not handed back yet
  UINT32 mInterrupts = 0;
};

} // namespace qv::host
