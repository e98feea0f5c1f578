// EFI_SMM_COMMUNICATION_PROTOCOL over the bound machine's SMM handlers.
#include <cstring>

#include "core/BootControl.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {
namespace {

constexpr UINTN kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);

bool InsideRegion(const VOID *Buffer, UINTN Size) {
  const PlatformState &State = BoundPlatform();
  const uint8_t *Region = State.SmmRegion.get();
  const size_t RegionSize =
      State.Hardware != nullptr ? State.Hardware->SmmRegionDescriptors * kSmmRegionDescriptorSize : 0;
  const auto *Start = static_cast<const uint8_t *>(Buffer);
  return Region != nullptr && Start >= Region && Size <= RegionSize && Start - Region <= ptrdiff_t(RegionSize - Size);
}

// CommSize, when given, is the whole buffer (header included); MessageLength must fit in it. The
// handler's answer goes back into the same buffer, and both lengths then describe the answer.
EFI_STATUS Communicate(Machine &M, EFI_SMM_COMMUNICATE_HEADER &Header, UINTN *CommSize) {
  const UINTN Capacity = CommSize != nullptr ? *CommSize : kHeaderSize + Header.MessageLength;
  if (Capacity < kHeaderSize || Header.MessageLength > Capacity - kHeaderSize) return EFI_BAD_BUFFER_SIZE;
  if (!InsideRegion(&Header, Capacity)) BootLog("smm: Communicate buffer lies outside the communication region");

  std::vector<uint8_t> Payload(Header.Data, Header.Data + Header.MessageLength);
  EFI_STATUS Status = M.SmmCommunicate(Header.HeaderGuid, Payload);
  if (Payload.size() > Capacity - kHeaderSize) {
    BootLog("smm: handler answer does not fit the caller's buffer");
    M.SmmLog.back().Status = Status = EFI_BAD_BUFFER_SIZE;
    return Status;
  }
  if (!Payload.empty()) std::memcpy(Header.Data, Payload.data(), Payload.size());
  Header.MessageLength = Payload.size();
  if (CommSize != nullptr) *CommSize = kHeaderSize + Payload.size();
  return Status;
}

EFI_STATUS EFIAPI CommunicateShim(EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  if (This == nullptr || CommBuffer == nullptr) return EFI_INVALID_PARAMETER;
  Machine *M = BoundPlatform().Hardware;
  if (M == nullptr) return EFI_NOT_READY;
  return Communicate(*M, *static_cast<EFI_SMM_COMMUNICATE_HEADER *>(CommBuffer), CommSize);
}

} // namespace

EFI_SMM_COMMUNICATION_PROTOCOL *PlatformSmmCommunication() {
  static EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
  Protocol.Communicate = CommunicateShim;
  return &Protocol;
}

} // namespace qv::host
