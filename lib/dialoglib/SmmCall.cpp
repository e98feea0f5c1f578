#include "dialoglib/SmmCall.h"

#include "SmmMessages.h"
#include "dialoglib/SmmRegion.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

EFI_SMM_COMMUNICATION_PROTOCOL *mSmmCommunication = nullptr;

BOOLEAN ArgumentsAreValid(const EFI_GUID *Handler, const VOID *Payload, const UINT32 *PayloadSize) {
  if (Handler == nullptr) return FALSE;
  if (Payload != nullptr && PayloadSize == nullptr) return FALSE;
  if (Payload == nullptr && PayloadSize != nullptr && *PayloadSize != 0) return FALSE;
  return TRUE;
}

// The message first, then the payload copy: a region with room for only one message fails before
// anything is copied into it.
EFI_STATUS TakeCallBuffers(SmmRegionBuffers &Buffers, const VOID *Payload, UINT32 Size, QV_SMM_CALL_BUFFER **Call,
                           UINT8 **Copy) {
  QV_SMM_CALL_BUFFER *NewCall = nullptr;
  RETURN_IF_ERROR(Buffers.Take(&NewCall));
  VOID *NewCopy = nullptr;
  if (Size != 0) {
    RETURN_IF_ERROR(Buffers.Take(Size, &NewCopy));
    CopyMem(NewCopy, Payload, Size);
  }
  *Call = NewCall;
  *Copy = static_cast<UINT8 *>(NewCopy);
  return EFI_SUCCESS;
}

VOID FillCallBuffer(QV_SMM_CALL_BUFFER *Call, const EFI_GUID &Handler, UINT32 Function, const UINT8 *Copy,
                    UINT32 Size) {
  Call->HeaderGuid = Handler;
  Call->MessageLength = sizeof(QV_SMM_CALL_MESSAGE);
  Call->Message.PayloadAddress = reinterpret_cast<UINTN>(Copy);
  Call->Message.PayloadSize = Size;
  Call->Message.Function = Function;
  // Stays as it is when no handler is registered for the GUID.
  Call->Message.Status = EFI_NOT_FOUND;
}

// Reads the answer out of the region, which the release is about to zero. The copy is read, not
// PayloadAddress, so a handler cannot point the caller at other memory.
EFI_STATUS ReadAnswer(const QV_SMM_CALL_BUFFER *Call, const UINT8 *Copy, UINT32 SentSize, VOID *Payload,
                      UINT32 *PayloadSize) {
  const EFI_STATUS Status = Call->Message.Status;
  const UINT32 AnswerSize = Call->Message.PayloadSize;
  if (Status == EFI_SUCCESS && Copy != nullptr) CopyMem(Payload, Copy, AnswerSize < SentSize ? AnswerSize : SentSize);
  if ((Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) && PayloadSize != nullptr) *PayloadSize = AnswerSize;
  return Status;
}

} // namespace

EFI_STATUS LocateSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL **Protocol) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (mSmmCommunication == nullptr) {
    EFI_SMM_COMMUNICATION_PROTOCOL *Found = nullptr;
    RETURN_IF_ERROR(LocateProtocol(&Found));
    if (Found == nullptr || Found->Communicate == nullptr) return EFI_NOT_FOUND;
    mSmmCommunication = Found;
  }
  *Protocol = mSmmCommunication;
  return EFI_SUCCESS;
}

VOID ForgetSmmCommunication() { mSmmCommunication = nullptr; }

EFI_STATUS SendSmmCall(const EFI_GUID *Handler, UINT32 Function, VOID *Payload, UINT32 *PayloadSize) {
  if (!ArgumentsAreValid(Handler, Payload, PayloadSize)) return EFI_INVALID_PARAMETER;
  const UINT32 Size = Payload != nullptr ? *PayloadSize : 0;

  SmmRegionBuffers Buffers;
  QV_SMM_CALL_BUFFER *Call = nullptr;
  UINT8 *Copy = nullptr;
  RETURN_IF_ERROR(TakeCallBuffers(Buffers, Payload, Size, &Call, &Copy));
  FillCallBuffer(Call, *Handler, Function, Copy, Size);

  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  RETURN_IF_ERROR(LocateSmmCommunication(&Smm));
  UINTN CommSize = sizeof(QV_SMM_CALL_BUFFER);
  // The handler's result travels in the message; Communicate's own status adds nothing to it.
  (void)Smm->Communicate(Smm, Call, &CommSize);

  const EFI_STATUS Status = ReadAnswer(Call, Copy, Size, Payload, PayloadSize);
  Buffers.Release();
  return Status;
}
