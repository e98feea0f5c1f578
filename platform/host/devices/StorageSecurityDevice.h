// Storage Security Command of a simulated self-encrypting drive: security protocol 00h lists the
// supported protocols, protocol 01h ComID 0001h returns the described TCG Level 0 Discovery data.
// No session manager is simulated: IF-SEND on protocols 01h/02h is accepted and recorded, and
// IF-RECV on other ComIDs returns an empty ComPacket, as a TPer with no response pending does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/BlockDevice.h"
#include "uefi/StorageSecurityCommand.h"

namespace qv::host {

struct SecuritySend {
  uint8_t Protocol;
  uint16_t SpecificData;
  std::vector<uint8_t> Payload;
};

class StorageSecurityDevice {
public:
  // Drive supplies the media state (MediaId, presence) that every command checks.
  StorageSecurityDevice(const BlockDevice &Drive, std::vector<uint8_t> Discovery);
  ~StorageSecurityDevice();
  StorageSecurityDevice(const StorageSecurityDevice &) = delete;
  StorageSecurityDevice &operator=(const StorageSecurityDevice &) = delete;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Protocol();
  const std::vector<SecuritySend> &Sent() const { return mSent; }
  // The ids security protocol 00h lists (by default 00h, 01h, 02h); IF-RECV of a protocol not
  // listed fails as unsupported.
  void SetProtocols(std::vector<uint8_t> Protocols) { mProtocols = std::move(Protocols); }
  // A drive whose Level 0 Discovery IF-RECV fails with Status (EFI_SUCCESS: it answers).
  void SetDiscoveryStatus(EFI_STATUS Status) { mDiscoveryStatus = Status; }

  // EFI_SUCCESS with *Transferred set; EFI_WARN_BUFFER_TOO_SMALL with the data truncated;
  // EFI_INVALID_PARAMETER for a null buffer with a size, or a null Transferred; EFI_NO_MEDIA;
  // EFI_MEDIA_CHANGED; EFI_DEVICE_ERROR for a protocol the drive does not support (it aborts).
  [[nodiscard]] EFI_STATUS Receive(UINT32 MediaId, UINT8 Protocol, UINT16 Specific, UINTN Size, VOID *Buffer,
                                   UINTN *Transferred) const;
  // EFI_SUCCESS; EFI_INVALID_PARAMETER, EFI_NO_MEDIA, EFI_MEDIA_CHANGED, EFI_DEVICE_ERROR as Receive.
  [[nodiscard]] EFI_STATUS Send(UINT32 MediaId, UINT8 Protocol, UINT16 Specific, UINTN Size, const VOID *Buffer);

  struct INSTANCE;

private:
  EFI_STATUS CheckMedia(UINT32 MediaId) const;
  std::vector<uint8_t> Response(UINT8 Protocol, UINT16 ComId, bool &Supported) const;

  const BlockDevice &mDrive;
  std::vector<uint8_t> mDiscovery;
  std::vector<uint8_t> mProtocols;
  EFI_STATUS mDiscoveryStatus = EFI_SUCCESS;
  std::vector<SecuritySend> mSent;
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
