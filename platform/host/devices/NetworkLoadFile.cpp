/*
 * Answers a UEFI network boot request from the machine's description, with no network involved. A
 * call enters through the protocol table, the shim finds the owning object behind it, and LoadFile
 * turns the configured answer into a status or a copy of the image. Prepare has to run before an
 * Image answer can succeed, because it fills the bytes and the ready flag that LoadFile checks.
 */
#include "devices/NetworkLoadFile.h"

#include <cstring>

#include "devices/FirmwareVolumeSections.h"

namespace qv::host {

// Protocol has to stay the first member: the shim casts the protocol pointer back to INSTANCE to
// reach Owner.
struct NetworkBootFile::INSTANCE {
  EFI_LOAD_FILE_PROTOCOL Protocol;
  NetworkBootFile *Owner;
};

namespace {

EFI_STATUS EFIAPI LoadFileShim(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                               UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return reinterpret_cast<NetworkBootFile::INSTANCE *>(This)->Owner->LoadFile(FilePath, BootPolicy, BufferSize, Buffer);
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

} // namespace

NetworkBootFile::NetworkBootFile(const NetworkBootConfig &Config, const EFI_SIMPLE_NETWORK_MODE &Mode)
    : mConfig(Config), mMode(Mode), mInstance(std::make_unique<INSTANCE>(INSTANCE{{LoadFileShim}, this})) {}

NetworkBootFile::~NetworkBootFile() = default;

EFI_LOAD_FILE_PROTOCOL *NetworkBootFile::Protocol() { return &mInstance->Protocol; }

bool NetworkBootFile::Prepare(std::string &Error) {
  // Cleared first, so a failed second read cannot leave the earlier image on offer.
  mReady = false;
  if (mConfig.Answer != NetworkBootAnswer::Image) return true;
  if (mConfig.ImageFile.empty()) {
    mImage = mConfig.ImageBytes;
  } else if (!ReadHostBytes(mConfig.ImageFile, mImage, Error)) {
    return false;
  }
  mReady = true;
  return true;
}

EFI_STATUS NetworkBootFile::LoadFile(const EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                                     VOID *Buffer) {
  if (FilePath == nullptr || BufferSize == nullptr || !IsEndNode(FilePath)) return EFI_INVALID_PARAMETER;
  if (!BootPolicy) return EFI_UNSUPPORTED;
  // Counted after the argument checks: a malformed call is left out, one without media is
  // included.
  ++mRequests;
  if (!mMode.MediaPresent) return EFI_NO_MEDIA;
  if (mConfig.Answer == NetworkBootAnswer::Error) return mConfig.ErrorStatus;
  if (mConfig.Answer != NetworkBootAnswer::Image || !mReady) return EFI_NOT_FOUND;
  if (Buffer == nullptr || *BufferSize < mImage.size()) {
    *BufferSize = mImage.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!mImage.empty()) std::memcpy(Buffer, mImage.data(), mImage.size());
  *BufferSize = mImage.size();
  return EFI_SUCCESS;
}

} // namespace qv::host
