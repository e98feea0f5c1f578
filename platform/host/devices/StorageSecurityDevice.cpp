/*
 * Answers the UEFI Storage Security Command protocol for a simulated drive. ReceiveData and
 * SendData turn the protocol pointer back into its StorageSecurityDevice and call Receive or Send.
 * Both check arguments, then the media state of the block device, and then the security protocol.
 * Receive copies out what Response builds, while Send appends the payload to a log and has no
 * influence on later replies.
 */
#include "devices/StorageSecurityDevice.h"

#include <algorithm>
#include <cstring>

namespace qv::host {

// Protocol has to remain first, because Self() casts the protocol pointer to INSTANCE to find
// Owner.
struct StorageSecurityDevice::INSTANCE {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  StorageSecurityDevice *Owner;
};

namespace {

StorageSecurityDevice &Self(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This) {
  return *reinterpret_cast<StorageSecurityDevice::INSTANCE *>(This)->Owner;
}

EFI_STATUS EFIAPI ReceiveData(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64, UINT8 Protocol,
                              UINT16 Specific, UINTN Size, VOID *Buffer, UINTN *Transferred) {
  return Self(This).Receive(MediaId, Protocol, Specific, Size, Buffer, Transferred);
}
EFI_STATUS EFIAPI SendData(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64, UINT8 Protocol,
                           UINT16 Specific, UINTN Size, VOID *Buffer) {
  return Self(This).Send(MediaId, Protocol, Specific, Size, Buffer);
}

// The field reaches the drive big-endian; callers differ in whether they swap it first, and
// neither reading of 0001h/0100h names another ComID the drive knows, so both are accepted.
uint16_t ComIdOf(UINT16 Specific) { return Specific == 0x0100 ? 0x0001 : Specific; }

constexpr uint8_t kSupportedProtocols[] = {SECURITY_PROTOCOL_INFORMATION, SECURITY_PROTOCOL_TCG_1,
                                           SECURITY_PROTOCOL_TCG_2};

} // namespace

// Drive is kept by reference and must outlive this object. The instance stores this, which stays
// correct because the class cannot be copied.
StorageSecurityDevice::StorageSecurityDevice(const BlockDevice &Drive, std::vector<uint8_t> Discovery)
    : mDrive(Drive), mDiscovery(std::move(Discovery)),
      mProtocols(std::begin(kSupportedProtocols), std::end(kSupportedProtocols)) {
  mInstance = std::make_unique<INSTANCE>(INSTANCE{{ReceiveData, SendData}, this});
}

EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *StorageSecurityDevice::Protocol() { return &mInstance->Protocol; }

EFI_STATUS StorageSecurityDevice::CheckMedia(UINT32 MediaId) const {
  // Presence is tested before the id, so an absent medium gives EFI_NO_MEDIA even when MediaId is
  // stale too.
  if (!mDrive.Media().MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mDrive.Media().MediaId) return EFI_MEDIA_CHANGED;
  return EFI_SUCCESS;
}

std::vector<uint8_t> StorageSecurityDevice::Response(UINT8 Protocol, UINT16 Specific, bool &Supported) const {
  // Protocol 00h is answered even if SetProtocols left it off the list, so a caller can still ask
  // what is listed.
  Supported = Protocol == SECURITY_PROTOCOL_INFORMATION ||
              std::find(mProtocols.begin(), mProtocols.end(), Protocol) != mProtocols.end();
  if (!Supported) return {};
  if (Protocol == SECURITY_PROTOCOL_INFORMATION && Specific == 0x0000) {
    // Six reserved bytes, the list length big-endian, then the protocol ids.
    std::vector<uint8_t> List(8, 0);
    // With the three default protocols the length bytes are 00h 03h and the reply is 8 + 3 = 11
    // bytes long.
    List[6] = uint8_t(mProtocols.size() >> 8);
    List[7] = uint8_t(mProtocols.size());
    List.insert(List.end(), mProtocols.begin(), mProtocols.end());
    return List;
  }
  if (Protocol == SECURITY_PROTOCOL_INFORMATION) return std::vector<uint8_t>(8, 0); // no certificate
  if (Protocol == SECURITY_PROTOCOL_TCG_1 && ComIdOf(Specific) == TCG_LEVEL0_DISCOVERY_COMID) return mDiscovery;
  if (Protocol == SECURITY_PROTOCOL_TCG_1 || Protocol == SECURITY_PROTOCOL_TCG_2)
    return std::vector<uint8_t>(20, 0); // ComPacket header: nothing outstanding
  // A protocol id that was listed through SetProtocols but has no reply here still ends up
  // unsupported.
  Supported = false;
  return {};
}

EFI_STATUS StorageSecurityDevice::Receive(UINT32 MediaId, UINT8 Protocol, UINT16 Specific, UINTN Size, VOID *Buffer,
                                          UINTN *Transferred) const {
  if (Transferred == nullptr || (Buffer == nullptr && Size != 0)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = CheckMedia(MediaId);
  if (EFI_ERROR(Status)) return Status;
  // The configured failure applies to the discovery request alone and is returned before any data
  // is built, leaving Buffer and *Transferred untouched.
  if (Protocol == SECURITY_PROTOCOL_TCG_1 && ComIdOf(Specific) == TCG_LEVEL0_DISCOVERY_COMID &&
      EFI_ERROR(mDiscoveryStatus))
    return mDiscoveryStatus;
  bool Supported = false;
  std::vector<uint8_t> Data = Response(Protocol, Specific, Supported);
  if (!Supported) return EFI_DEVICE_ERROR;
  // A short buffer gets the leading part: Size 8 against a 20-byte reply copies 8 bytes, sets
  // *Transferred to 8 and returns the warning. Size 0 with a null buffer is allowed and skips the
  // copy.
  size_t Count = std::min<size_t>(Size, Data.size());
  if (Count != 0) std::memcpy(Buffer, Data.data(), Count);
  *Transferred = Count;
  return Count < Data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS StorageSecurityDevice::Send(UINT32 MediaId, UINT8 Protocol, UINT16 Specific, UINTN Size,
                                       const VOID *Buffer) {
  if (Buffer == nullptr && Size != 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = CheckMedia(MediaId);
  if (EFI_ERROR(Status)) return Status;
  // Protocol 00h is receive-only here, so sending to it fails even though it is listed. The next
  // check also refuses 01h or 02h when SetProtocols removed it.
  if (Protocol != SECURITY_PROTOCOL_TCG_1 && Protocol != SECURITY_PROTOCOL_TCG_2) return EFI_DEVICE_ERROR;
  if (std::find(mProtocols.begin(), mProtocols.end(), Protocol) == mProtocols.end()) return EFI_DEVICE_ERROR;
  auto *Bytes = static_cast<const uint8_t *>(Buffer);
  // The payload is copied, so the caller may reuse its buffer. Specific is recorded as passed,
  // without the ComIdOf folding.
  mSent.push_back({Protocol, Specific, std::vector<uint8_t>(Bytes, Bytes + Size)});
  return EFI_SUCCESS;
}

StorageSecurityDevice::~StorageSecurityDevice() = default;

} // namespace qv::host
