// The card's Load File protocol: a network boot (PXE) whose outcome the machine's description
// decides: no boot server, an image the server sends, or a failing download.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/NetworkConfig.h"
#include "uefi/LoadFile.h"
#include "uefi/SimpleNetwork.h"
#include "uefi/Uefi.h"

namespace qv::host {

class NetworkBootFile {
public:
  // Mode is the card's: without media nothing can be downloaded.
  NetworkBootFile(const NetworkBootConfig &Config, const EFI_SIMPLE_NETWORK_MODE &Mode);
  ~NetworkBootFile();
  NetworkBootFile(const NetworkBootFile &) = delete;
  NetworkBootFile &operator=(const NetworkBootFile &) = delete;

  // Reads the image file of an Image answer; false, with Error set, when it cannot be read (the
  // answer then is EFI_NOT_FOUND).
  bool Prepare(std::string &Error);
  EFI_LOAD_FILE_PROTOCOL *Protocol();
  // How often LoadFile was asked for the file, counting size queries.
  unsigned Requests() const { return mRequests; }

  // EFI_SUCCESS with the image in Buffer; EFI_BUFFER_TOO_SMALL with the size in *BufferSize when
  // Buffer is null or short; EFI_INVALID_PARAMETER for a null BufferSize or a FilePath that is not
  // the end node (the card serves no named files); EFI_UNSUPPORTED when BootPolicy is FALSE (PXE
  // only loads boot files); EFI_NO_MEDIA without a cable; EFI_NOT_FOUND without a boot server; the
  // configured status for a failing download.
  [[nodiscard]] EFI_STATUS LoadFile(const EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                                    VOID *Buffer);

  struct INSTANCE;

private:
  NetworkBootConfig mConfig;
  const EFI_SIMPLE_NETWORK_MODE &mMode;
  std::unique_ptr<INSTANCE> mInstance;
  std::vector<uint8_t> mImage;
  bool mReady = false;
  unsigned mRequests = 0;
};

} // namespace qv::host
