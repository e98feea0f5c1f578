/*
 * Simulates an Ethernet card behind the UEFI Simple Network protocol, with no real traffic.
 * Protocol calls pass through null-checking shims to the device object, whose methods first ask
 * Require whether the card is in the right state. The card moves from stopped to started to
 * initialized and back in single steps, and sending, filters and addresses need the last state.
 * Sent frames are recorded, and their buffers wait in a queue until GetStatus hands them back. The
 * mode structure is shared with callers through the protocol, so state changes show there at once.
 */
#include "devices/NetworkSimple.h"

#include <cstring>

namespace qv::host {

// Protocol has to stay first, because Self casts the protocol pointer to INSTANCE.
struct SimpleNetworkDevice::INSTANCE {
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol;
  SimpleNetworkDevice *Owner;
};

namespace {

constexpr UINT32 kEthernetHeader = 14;
// Payload without the header, so the longest frame accepted is 14 + 1500 = 1514 bytes.
constexpr UINT32 kMaxPayload = 1500;
constexpr UINT32 kFilterMask = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                               EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

// What a call that needs the card in one state returns in each state: a stopped card answers
// EFI_NOT_STARTED, any other mismatch is a device error, as OVMF's cards answer.
struct STATE_RULE {
  EFI_SIMPLE_NETWORK_STATE Wanted;
  // Indexed by the card's current state, in the order stopped, started, initialized; the rows
  // below depend on that order of the enum.
  EFI_STATUS InState[EfiSimpleNetworkMaxState];
};
// For example, Initialize wants a started card: the second row gives EFI_NOT_STARTED on a stopped
// card, EFI_SUCCESS on a started one and EFI_DEVICE_ERROR on one already initialized.
constexpr STATE_RULE kStateRules[] = {
    {EfiSimpleNetworkStopped, {EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_ALREADY_STARTED}},
    {EfiSimpleNetworkStarted, {EFI_NOT_STARTED, EFI_SUCCESS, EFI_DEVICE_ERROR}},
    {EfiSimpleNetworkInitialized, {EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS}},
};

// The lowest bit of the first byte separates group from station addresses; broadcast, all ones,
// counts as multicast here.
bool IsMulticast(const EFI_MAC_ADDRESS &Mac) { return (Mac.Addr[0] & 1) != 0; }

SimpleNetworkDevice &Self(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return *reinterpret_cast<SimpleNetworkDevice::INSTANCE *>(This)->Owner;
}

EFI_STATUS EFIAPI StartShim(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Start();
}
EFI_STATUS EFIAPI StopShim(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Stop();
}
// The requested extra receive and transmit buffer sizes are ignored, as the card has no buffers of
// its own to size.
EFI_STATUS EFIAPI InitializeShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Initialize();
}
EFI_STATUS EFIAPI ResetShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Reset();
}
EFI_STATUS EFIAPI ShutdownShim(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Shutdown();
}
EFI_STATUS EFIAPI ReceiveFiltersShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                     BOOLEAN ResetMCastFilter, UINTN Count, EFI_MAC_ADDRESS *Filter) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).ReceiveFilters(Enable, Disable, ResetMCastFilter, Count, Filter);
}
EFI_STATUS EFIAPI StationAddressShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).StationAddress(Reset, New);
}
// Counters are not kept: nothing of the boot depends on them.
EFI_STATUS EFIAPI StatisticsShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN, UINTN *, EFI_NETWORK_STATISTICS *) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI McastIpToMacShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *Ip,
                                   EFI_MAC_ADDRESS *Mac) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).McastIpToMac(IPv6, Ip, Mac);
}
// The card has no NVRAM (NvRamSize 0).
EFI_STATUS EFIAPI NvDataShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN, UINTN, UINTN, VOID *) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetStatusShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).GetStatus(InterruptStatus, TxBuf);
}
EFI_STATUS EFIAPI TransmitShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                               EFI_MAC_ADDRESS *Src, EFI_MAC_ADDRESS *Dest, UINT16 *Protocol) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Transmit(HeaderSize, BufferSize, Buffer, Src, Dest, Protocol);
}
// The header size, addresses and protocol type are not filled in, because no packet arrives that
// they could describe.
EFI_STATUS EFIAPI ReceiveShim(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *, UINTN *BufferSize, VOID *Buffer,
                              EFI_MAC_ADDRESS *, EFI_MAC_ADDRESS *, UINT16 *) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).Receive(BufferSize, Buffer);
}

// A wait-type event needs a notify function. This one never signals the event, so whoever waits
// for a packet goes on waiting until something else ends the wait.
VOID EFIAPI NoPacketNotify(EFI_EVENT, VOID *) {}

// The two null members at the end are the packet event and the mode pointer, which differ per card
// and are set in the constructor.
constexpr EFI_SIMPLE_NETWORK_PROTOCOL kTemplate = {
    EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
    StartShim,
    StopShim,
    InitializeShim,
    ResetShim,
    ShutdownShim,
    ReceiveFiltersShim,
    StationAddressShim,
    StatisticsShim,
    McastIpToMacShim,
    NvDataShim,
    GetStatusShim,
    TransmitShim,
    ReceiveShim,
    nullptr,
    nullptr,
};

} // namespace

// Maps an IP multicast address to its Ethernet group address without needing a card, so the MNP
// service can share it. The result is built in a local and stored at the end, so Mac is untouched
// on an error.
EFI_STATUS MulticastMacOf(BOOLEAN IPv6, const EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  if (Ip == nullptr || Mac == nullptr) return EFI_INVALID_PARAMETER;
  EFI_MAC_ADDRESS Out{};
  if (IPv6) {
    Out.Addr[0] = Out.Addr[1] = 0x33;
    // IPv6 keeps the last four address bytes after 33:33, so ff02::1 becomes 33:33:00:00:00:01.
    // The address is not checked for being multicast.
    std::memcpy(&Out.Addr[2], &Ip->v6.Addr[12], 4);
  } else {
    if ((Ip->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
    const UINT8 Prefix[] = {0x01, 0x00, 0x5E, UINT8(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
    std::memcpy(Out.Addr, Prefix, sizeof(Prefix));
  }
  *Mac = Out;
  return EFI_SUCCESS;
}

SimpleNetworkDevice::SimpleNetworkDevice(EFI_BOOT_SERVICES *Bs, const NetworkCardConfig &Config)
    : mBs(Bs), mInstance(std::make_unique<INSTANCE>(INSTANCE{kTemplate, this})) {
  // The card begins stopped, so callers have to go through Start and Initialize before sending.
  mMode.State = EfiSimpleNetworkStopped;
  mMode.HwAddressSize = uint32_t(Config.MacAddress.size());
  mMode.MediaHeaderSize = kEthernetHeader;
  mMode.MaxPacketSize = kMaxPayload;
  mMode.ReceiveFilterMask = kFilterMask;
  mMode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(mMode.PermanentAddress.Addr, Config.MacAddress.data(), Config.MacAddress.size());
  mMode.CurrentAddress = mMode.PermanentAddress;
  std::memset(mMode.BroadcastAddress.Addr, 0xFF, Config.MacAddress.size());
  mMode.IfType = NET_IFTYPE_ETHERNET;
  mMode.MacAddressChangeable = TRUE;
  mMode.MultipleTxSupported = TRUE;
  mMode.MediaPresentSupported = TRUE;
  mMode.MediaPresent = Config.MediaPresent ? TRUE : FALSE;
  // The published interface points at the live mMode, not at a snapshot, so this object must
  // outlive users of the protocol.
  mInstance->Protocol.Mode = &mMode;
  (void)mBs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NoPacketNotify, nullptr, &mInstance->Protocol.WaitForPacket);
}

// The event belongs to the boot's core, which closes it with itself.
SimpleNetworkDevice::~SimpleNetworkDevice() = default;

EFI_SIMPLE_NETWORK_PROTOCOL *SimpleNetworkDevice::Protocol() { return &mInstance->Protocol; }

EFI_STATUS SimpleNetworkDevice::Require(EFI_SIMPLE_NETWORK_STATE Wanted) const {
  // Guards the table lookup below, since the state serves as an array index.
  if (mMode.State >= EfiSimpleNetworkMaxState) return EFI_DEVICE_ERROR;
  for (const STATE_RULE &Rule : kStateRules) {
    if (Rule.Wanted == Wanted) return Rule.InState[mMode.State];
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SimpleNetworkDevice::Start() {
  EFI_STATUS Status = Require(EfiSimpleNetworkStopped);
  if (EFI_ERROR(Status)) return Status;
  mMode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

// An initialized card cannot be stopped directly: Shutdown has to bring it back to started first.
EFI_STATUS SimpleNetworkDevice::Stop() {
  EFI_STATUS Status = Require(EfiSimpleNetworkStarted);
  if (EFI_ERROR(Status)) return Status;
  mMode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDevice::Initialize() {
  EFI_STATUS Status = Require(EfiSimpleNetworkStarted);
  if (EFI_ERROR(Status)) return Status;
  mMode.State = EfiSimpleNetworkInitialized;
  return EFI_SUCCESS;
}

// Forgets buffers not yet handed back and pending interrupts, but keeps the initialized state, the
// filters and the station address.
EFI_STATUS SimpleNetworkDevice::Reset() {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  mRecycled.clear();
  mInterrupts = 0;
  return EFI_SUCCESS;
}

// Goes back one step, to started, so Initialize can follow without another Start. The receive
// filters are cleared; a changed station address and the recorded frames are kept.
EFI_STATUS SimpleNetworkDevice::Shutdown() {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  mMode.State = EfiSimpleNetworkStarted;
  mMode.ReceiveFilterSetting = 0;
  mMode.MCastFilterCount = 0;
  mRecycled.clear();
  mInterrupts = 0;
  return EFI_SUCCESS;
}

// Checks all arguments before changing anything, so a refused call leaves both the filter bits and
// the multicast list as they were.
EFI_STATUS SimpleNetworkDevice::ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                                               const EFI_MAC_ADDRESS *Filter) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  if (((Enable | Disable) & ~mMode.ReceiveFilterMask) != 0) return EFI_INVALID_PARAMETER;
  // A reset takes precedence, and Count and Filter are then ignored. Without a reset, a zero Count
  // keeps the current list.
  bool NewList = !ResetMCastFilter && Count != 0;
  if (NewList && (Count > mMode.MaxMCastFilterCount || Filter == nullptr)) return EFI_INVALID_PARAMETER;
  for (UINTN I = 0; NewList && I < Count; ++I) {
    if (!IsMulticast(Filter[I])) return EFI_INVALID_PARAMETER;
  }
  // Disable wins when a bit is in both masks: with setting 0x01, Enable 0x04 and Disable 0x01 the
  // result is 0x04.
  mMode.ReceiveFilterSetting = (mMode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) mMode.MCastFilterCount = 0;
  if (NewList) {
    // The new list replaces the old one; it is not appended. Count was checked against the array's
    // capacity above.
    std::memcpy(mMode.MCastFilter, Filter, Count * sizeof(EFI_MAC_ADDRESS));
    mMode.MCastFilterCount = UINT32(Count);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDevice::StationAddress(BOOLEAN Reset, const EFI_MAC_ADDRESS *New) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  // New is not looked at on a reset and may be null.
  if (Reset) {
    mMode.CurrentAddress = mMode.PermanentAddress;
    return EFI_SUCCESS;
  }
  if (New == nullptr || IsMulticast(*New)) return EFI_INVALID_PARAMETER;
  // Zeroed first, so the bytes beyond the hardware address length hold nothing left over from the
  // caller's structure.
  mMode.CurrentAddress = EFI_MAC_ADDRESS{};
  std::memcpy(mMode.CurrentAddress.Addr, New->Addr, mMode.HwAddressSize);
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDevice::McastIpToMac(BOOLEAN IPv6, const EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  return MulticastMacOf(IPv6, Ip, Mac);
}

EFI_STATUS SimpleNetworkDevice::GetStatus(UINT32 *InterruptStatus, VOID **TxBuf) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  if (InterruptStatus == nullptr && TxBuf == nullptr) return EFI_INVALID_PARAMETER;
  if (InterruptStatus != nullptr) {
    *InterruptStatus = mInterrupts;
    // Reading acknowledges: the bits are cleared once reported, but stay pending when the caller
    // passes a null InterruptStatus.
    mInterrupts = 0;
  }
  if (TxBuf != nullptr) {
    *TxBuf = mRecycled.empty() ? nullptr : mRecycled.front();
    // One buffer is returned per call, oldest first, so a caller that sent three has to ask three
    // times; null means none is waiting.
    if (!mRecycled.empty()) mRecycled.pop_front();
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDevice::Transmit(UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *Src,
                                         const EFI_MAC_ADDRESS *Dest, const UINT16 *Protocol) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The size covers header and payload, so with this card's values 14 to 1514 bytes pass.
  if (BufferSize < mMode.MediaHeaderSize) return EFI_BUFFER_TOO_SMALL;
  if (BufferSize > mMode.MediaHeaderSize + mMode.MaxPacketSize) return EFI_INVALID_PARAMETER;
  // A zero HeaderSize means the caller has already written the header. Otherwise it must be
  // exactly 14, with a destination and a protocol type to fill in; the source may be left null.
  if (HeaderSize != 0 && (HeaderSize != mMode.MediaHeaderSize || Dest == nullptr || Protocol == nullptr))
    return EFI_INVALID_PARAMETER;
  auto *Frame = static_cast<uint8_t *>(Buffer);
  // The header is written in place into the first 14 bytes of the caller's buffer, which must have
  // been left free for it.
  if (HeaderSize != 0) {
    const EFI_MAC_ADDRESS &From = Src != nullptr ? *Src : mMode.CurrentAddress;
    std::memcpy(Frame, Dest->Addr, 6);
    std::memcpy(Frame + 6, From.Addr, 6);
    Frame[12] = uint8_t(*Protocol >> 8); // network byte order
    Frame[13] = uint8_t(*Protocol);
  }
  // The frame is copied, so the record does not change when the caller reuses the buffer. The
  // buffer itself is queued for GetStatus, and the same pointer sent twice is queued twice.
  mTransmitted.emplace_back(Frame, Frame + BufferSize);
  mRecycled.push_back(Buffer);
  mInterrupts |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
  return EFI_SUCCESS;
}

// Takes a complete frame by value, as the MNP service builds it. No caller's buffer has to be
// handed back, so unlike Transmit it leaves the recycle queue and the interrupt bits alone.
EFI_STATUS SimpleNetworkDevice::SendFrame(std::vector<uint8_t> Frame) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  if (Frame.size() < mMode.MediaHeaderSize) return EFI_BUFFER_TOO_SMALL;
  if (Frame.size() > mMode.MediaHeaderSize + mMode.MaxPacketSize) return EFI_INVALID_PARAMETER;
  mTransmitted.push_back(std::move(Frame));
  return EFI_SUCCESS;
}

EFI_STATUS SimpleNetworkDevice::Receive(UINTN *BufferSize, VOID *Buffer) {
  EFI_STATUS Status = Require(EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) return Status;
  // Arguments are checked even though no packet ever comes, so a bad call is told apart from an
  // idle card; BufferSize is left unchanged.
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_READY;
}

} // namespace qv::host
