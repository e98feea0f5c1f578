// EFI_SMM_COMMUNICATION_PROTOCOL over the bound machine's SMM handlers. Messages of the SMM call
// routine and the disk map are decoded, so the record shows what they point at rather than addresses.
#include <algorithm>
#include <cstring>

#include "SmmMessages.h"
#include "core/BootControl.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {
namespace {

// The offset of Data is used because the size of the whole struct would also count Data itself and
// any padding.
constexpr UINTN kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);

// Size is compared with RegionSize first, so RegionSize - Size cannot wrap. In a 4096-byte region
// a 16-byte buffer may start no later than offset 4080. Without a region the answer is false, and
// without a bound machine the region counts as zero bytes long.
bool InsideRegion(const VOID *Buffer, UINTN Size) {
  const PlatformState &State = BoundPlatform();
  const uint8_t *Region = State.SmmRegion.get();
  const size_t RegionSize =
      State.Hardware != nullptr ? State.Hardware->SmmRegionDescriptors * kSmmRegionDescriptorSize : 0;
  const auto *Start = static_cast<const uint8_t *>(Buffer);
  return Region != nullptr && Start >= Region && Size <= RegionSize && Start - Region <= ptrdiff_t(RegionSize - Size);
}

uint8_t *RegionPointer(uint64_t Address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address)); }

// SMM code reads only what lies in the communication region; a copy elsewhere reads as none.
std::vector<uint8_t> RegionBytes(uint64_t Address, uint64_t Size, bool &Readable) {
  // An empty payload counts as readable whatever its address; WriteCallAnswer then copies nothing,
  // since the sent size is zero.
  Readable = Size == 0 || InsideRegion(RegionPointer(Address), Size);
  if (Size == 0) return {};
  if (!Readable) {
    BootLog("smm: the message points outside the communication region; its data is not read");
    return {};
  }
  return std::vector<uint8_t>(RegionPointer(Address), RegionPointer(Address) + Size);
}

// A call is recognised by its length alone, whatever the GUID, and is tested first; a disk map
// needs both its GUID and its length.
SmmForm FormOf(const EFI_SMM_COMMUNICATE_HEADER &Header) {
  if (Header.MessageLength == sizeof(QV_SMM_CALL_MESSAGE)) return SmmForm::Call;
  if (Header.HeaderGuid == gQvDiskMapSmmHandlerGuid && Header.MessageLength == sizeof(DISK_MAP_SMM_BODY)) {
    return SmmForm::DiskMap;
  }
  return SmmForm::Raw;
}

// The handler answers in the payload copy, which is only as long as the caller made it.
void WriteCallAnswer(const std::vector<uint8_t> &Answer, uint64_t Address, uint32_t SentSize) {
  size_t Length = std::min<size_t>(Answer.size(), SentSize);
  if (Answer.size() > SentSize) BootLog("smm: handler answer cut to the caller's payload copy");
  if (Length != 0) std::memcpy(RegionPointer(Address), Answer.data(), Length);
}

// Result and PayloadSize start with the caller's own values, so with no handler registered they go
// back unchanged and Status is EFI_NOT_FOUND. An unreadable payload still reaches the handler, as
// an empty one, but nothing is then written to its address.
EFI_STATUS CommunicateCall(Machine &M, EFI_SMM_COMMUNICATE_HEADER &Header) {
  QV_SMM_CALL_MESSAGE Message;
  std::memcpy(&Message, Header.Data, sizeof Message);
  bool Readable = false;
  SmmExchange Exchange{Header.HeaderGuid, SmmForm::Call,
                       Message.Function,  RegionBytes(Message.PayloadAddress, Message.PayloadSize, Readable),
                       Message.Status,    Message.PayloadSize};
  EFI_STATUS Status = M.SmmCommunicate(Exchange);
  if (Readable) WriteCallAnswer(Exchange.Payload, Message.PayloadAddress, Message.PayloadSize);
  // The size reported can exceed what was copied: a replacing answer of 20 bytes to a 16-byte
  // payload copies 16 and, unless the handler sets Size, reports 20.
  Message.PayloadSize = Exchange.PayloadSize;
  Message.Status = Exchange.Result;
  std::memcpy(Header.Data, &Message, sizeof Message);
  return Status;
}

// Only the status travels back; a change the handler makes to its copy of the text does not reach
// the caller.
EFI_STATUS CommunicateDiskMap(Machine &M, EFI_SMM_COMMUNICATE_HEADER &Header) {
  DISK_MAP_SMM_BODY Body;
  std::memcpy(&Body, Header.Data, sizeof Body);
  bool Readable = false;
  SmmExchange Exchange{Header.HeaderGuid, SmmForm::DiskMap,
                       Body.Kind,         RegionBytes(Body.TextAddress, Body.Size, Readable),
                       Body.Status,       0};
  EFI_STATUS Status = M.SmmCommunicate(Exchange);
  Body.Status = Exchange.Result;
  std::memcpy(Header.Data, &Body, sizeof Body);
  return Status;
}

// The handler's answer goes back into the same buffer, and both lengths then describe the answer.
EFI_STATUS CommunicateRaw(Machine &M, EFI_SMM_COMMUNICATE_HEADER &Header, UINTN Capacity, UINTN *CommSize) {
  SmmExchange Exchange;
  Exchange.Guid = Header.HeaderGuid;
  Exchange.Payload.assign(Header.Data, Header.Data + Header.MessageLength);
  EFI_STATUS Status = M.SmmCommunicate(Exchange);
  const std::vector<uint8_t> &Answer = Exchange.Payload;
  // Tested before anything is copied, so a refused answer leaves the caller's data and both
  // lengths as sent. Without CommSize the capacity is just the sent message, so a longer answer is
  // refused.
  if (Answer.size() > Capacity - kHeaderSize) {
    BootLog("smm: handler answer does not fit the caller's buffer");
    // SmmCommunicate has just appended this message's record, so back() is that record, and it
    // takes the status the caller sees.
    M.SmmLog.back().Status = Status = EFI_BAD_BUFFER_SIZE;
    return Status;
  }
  if (!Answer.empty()) std::memcpy(Header.Data, Answer.data(), Answer.size());
  Header.MessageLength = Answer.size();
  if (CommSize != nullptr) *CommSize = kHeaderSize + Answer.size();
  return Status;
}

// CommSize, when given, is the whole buffer (header included); MessageLength must fit in it.
EFI_STATUS Communicate(Machine &M, EFI_SMM_COMMUNICATE_HEADER &Header, UINTN *CommSize) {
  // If adding the header size to a huge MessageLength wraps, the sum falls below kHeaderSize and
  // the next line refuses it. That first test also keeps Capacity - kHeaderSize from wrapping.
  const UINTN Capacity = CommSize != nullptr ? *CommSize : kHeaderSize + Header.MessageLength;
  if (Capacity < kHeaderSize || Header.MessageLength > Capacity - kHeaderSize) return EFI_BAD_BUFFER_SIZE;
  if (!InsideRegion(&Header, Capacity)) BootLog("smm: Communicate buffer lies outside the communication region");

  switch (FormOf(Header)) {
  case SmmForm::Call:
    return CommunicateCall(M, Header);
  case SmmForm::DiskMap:
    return CommunicateDiskMap(M, Header);
  case SmmForm::Raw:
    break;
  }
  return CommunicateRaw(M, Header, Capacity, CommSize);
}

// The machine is looked up at each call, so one protocol object serves whichever machine is bound
// at the time.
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
