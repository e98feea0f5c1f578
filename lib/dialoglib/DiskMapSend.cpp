/*
 * Hands a disk-map text to an SMM handler and returns its verdict. The text and the message
 * describing it are both placed in buffers taken from one SmmRegionBuffers, which must stay held
 * until the handler's answer has been read.
 */
#include "dialoglib/DiskMapSend.h"

#include "dialoglib/SmmCall.h"
#include "dialoglib/SmmRegion.h"
#include "kit/Memory.h"

namespace {

// The text first, then the message, so the message is never built for a text that found no room.
EFI_STATUS TakeDiskMapBuffers(SmmRegionBuffers &Buffers, const CHAR16 *Text, UINTN TextSize, VOID **Copy,
                              DISK_MAP_SMM_MESSAGE **Message) {
  VOID *NewCopy = nullptr;
  RETURN_IF_ERROR(Buffers.Take(TextSize, &NewCopy));
  CopyMem(NewCopy, Text, TextSize);
  DISK_MAP_SMM_MESSAGE *NewMessage = nullptr;
  // The outputs are set only after both takes succeed, so a failure here leaves the caller's
  // pointers null.
  RETURN_IF_ERROR(Buffers.Take(&NewMessage));
  *Copy = NewCopy;
  *Message = NewMessage;
  return EFI_SUCCESS;
}

VOID FillDiskMapMessage(DISK_MAP_SMM_MESSAGE *Message, QV_DISK_MAP_KIND Kind, const VOID *Copy, UINTN TextSize) {
  Message->HeaderGuid = gQvDiskMapSmmHandlerGuid;
  // Counts the body alone, whereas CommSize in SendDiskMap covers the header too.
  Message->MessageLength = sizeof(DISK_MAP_SMM_BODY);
  Message->Body.Kind = Kind;
  Message->Body.Reserved = 0;
  // The handler overwrites it; a map nobody looked at counts as refused.
  Message->Body.Status = EFI_ACCESS_DENIED;
  Message->Body.Size = TextSize;
  Message->Body.TextAddress = reinterpret_cast<UINTN>(Copy);
}

} // namespace

EFI_STATUS SendDiskMap(QV_DISK_MAP_KIND Kind, const CHAR16 *Text, UINTN TextSize) {
  // TextSize is in bytes, so 0 and 1 are refused as less than one CHAR16.
  if (Text == nullptr || TextSize < sizeof(CHAR16)) return EFI_INVALID_PARAMETER;

  SmmRegionBuffers Buffers;
  VOID *Copy = nullptr;
  DISK_MAP_SMM_MESSAGE *Message = nullptr;
  RETURN_IF_ERROR(TakeDiskMapBuffers(Buffers, Text, TextSize, &Copy, &Message));
  FillDiskMapMessage(Message, Kind, Copy, TextSize);

  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = nullptr;
  RETURN_IF_ERROR(LocateSmmCommunication(&Smm));
  UINTN CommSize = sizeof(DISK_MAP_SMM_MESSAGE);
  EFI_STATUS Status = Smm->Communicate(Smm, Message, &CommSize);
  // Success from Communicate doesn't mean acceptance; the verdict is in the body, and must be read
  // before the buffers holding it are released.
  if (!EFI_ERROR(Status)) Status = Message->Body.Status;
  Buffers.Release();
  return Status;
}
