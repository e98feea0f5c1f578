// EFI_FILE_PROTOCOL (revision 2) over the engine's FatFile: each member checks its arguments and calls
// the handle's FatFile. The *Ex members do the work at once and then complete the token, so a caller
// that waits on the token's event finds it signalled.
#include "storage/FatFileProtocol.h"

#include <string_view>

namespace qv::host {

namespace {

// An asynchronous request is done before the call returns: its result goes into the token, and the
// call itself reports that the request was taken.
EFI_STATUS Complete(FatOpenFile &File, EFI_FILE_IO_TOKEN *Token, EFI_STATUS Status) {
  // The status is stored before the event is signalled, because a waiter may read the token as
  // soon as the event fires.
  Token->Status = Status;
  // Without an event the caller has nothing to wait on, so the result is also returned directly.
  if (Token->Event == nullptr) return Status;
  (void)File.Volume().Bs()->SignalEvent(Token->Event);
  // With an event, a failed operation still returns EFI_SUCCESS here. A read that ended in
  // EFI_DEVICE_ERROR shows that in Token->Status alone.
  return EFI_SUCCESS;
}

// Shared by FileOpen and FileOpenEx, which have already checked the pointers. The name is handed
// to the engine file behind this handle, and *NewHandle is written only on success, so a failed
// open leaves the caller's variable as it was.
EFI_STATUS OpenFrom(FatOpenFile &File, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
                    UINT64 Attributes) {
  std::unique_ptr<FatFile> Opened;
  // Run wraps the engine call so that a transfer that failed because the medium changed or is gone
  // is reported as that, not as a plain device error.
  EFI_STATUS Status =
      File.Volume().Run([&] { return File.File().Open(std::u16string_view(FileName), OpenMode, Attributes, Opened); });
  if (EFI_ERROR(Status)) return Status;
  *NewHandle = File.Volume().Adopt(std::move(Opened));
  return EFI_SUCCESS;
}

// Shared by FileRead and FileReadEx. BufferSize is in and out: the room offered on entry, and on
// return whatever the engine left in Size.
EFI_STATUS ReadFrom(FatOpenFile &File, UINTN &BufferSize, VOID *Buffer) {
  // A null buffer is accepted together with a size of zero, since nothing can then be stored
  // through it.
  if (Buffer == nullptr && BufferSize != 0) return EFI_INVALID_PARAMETER;
  size_t Size = BufferSize;
  EFI_STATUS Status = File.Volume().Run([&] { return File.File().Read(Size, Buffer); });
  // Copied back whatever the status, unlike FileGetInfo, so a failed read also passes on the size
  // the engine left.
  BufferSize = Size;
  return Status;
}

// The counterpart of ReadFrom for FileWrite and FileWriteEx, with the same rule for null buffers
// and the same copy back of the size on failure.
EFI_STATUS WriteTo(FatOpenFile &File, UINTN &BufferSize, const VOID *Buffer) {
  if (Buffer == nullptr && BufferSize != 0) return EFI_INVALID_PARAMETER;
  size_t Size = BufferSize;
  EFI_STATUS Status = File.Volume().Run([&] { return File.File().Write(Size, Buffer); });
  BufferSize = Size;
  return Status;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || NewHandle == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  return OpenFrom(*File, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  // The handle is valid until this call, so neither File nor This may be used after it. Close
  // yields no status, hence the fixed EFI_SUCCESS.
  File->Volume().Close(*File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  // The status is kept in a local because the handle is closed before it is returned.
  EFI_STATUS Status = File->Volume().Run([&] { return File->File().Delete(); });
  // Closed whatever happened, so EFI_WARN_DELETE_FAILURE leaves no handle behind.
  File->Volume().Close(*File);
  return Status;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  return ReadFrom(*File, *BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  return WriteTo(*File, *BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t Value = 0;
  // Called without Run, so the engine's status goes back unchanged. *Position is written only when
  // there is a valid value for it.
  EFI_STATUS Status = File->File().GetPosition(Value);
  if (!EFI_ERROR(Status)) *Position = Value;
  return Status;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  return File->File().SetPosition(Position);
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // A null buffer with size zero passes, which lets a caller ask for the needed size first and
  // allocate afterwards.
  if (Buffer == nullptr && *BufferSize != 0) return EFI_INVALID_PARAMETER;
  size_t Size = *BufferSize;
  EFI_STATUS Status = File->Volume().Run([&] { return File->File().GetInfo(*Type, Size, Buffer); });
  // On EFI_BUFFER_TOO_SMALL the caller needs the size to retry with. Other failures leave its
  // value alone.
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) *BufferSize = Size;
  return Status;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize, const VOID *Buffer) {
  FatOpenFile *File = FatOpenFile::From(This);
  // Buffer must be non-null here even when BufferSize is zero, which is stricter than the read and
  // write paths.
  if (File == nullptr || Type == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return File->Volume().Run([&] { return File->File().SetInfo(*Type, BufferSize, Buffer); });
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  return File->Volume().Run([&] { return File->File().Flush(); });
}

EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                             UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token) {
  FatOpenFile *File = FatOpenFile::From(This);
  // A bad argument is returned directly: the token is not touched and its event is not signalled,
  // so a caller must check the return value before waiting.
  if (File == nullptr || NewHandle == nullptr || FileName == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  // OpenFrom runs while the arguments are evaluated, before Complete is entered, so *NewHandle is
  // already filled in when the event fires.
  return Complete(*File, Token, OpenFrom(*File, NewHandle, FileName, OpenMode, Attributes));
}

EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  // Token->BufferSize is passed by reference, so the resulting size is in the token before
  // Complete signals it.
  return Complete(*File, Token, ReadFrom(*File, Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  return Complete(*File, Token, WriteTo(*File, Token->BufferSize, Token->Buffer));
}

EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token) {
  FatOpenFile *File = FatOpenFile::From(This);
  if (File == nullptr || Token == nullptr) return EFI_INVALID_PARAMETER;
  return Complete(*File, Token, File->Volume().Run([&] { return File->File().Flush(); }));
}

} // namespace

// The initialisers are positional and must keep the member order of EFI_FILE_PROTOCOL. Revision 2
// is what tells callers that the four Ex members at the end are present.
const EFI_FILE_PROTOCOL kFatFileProtocolTemplate = {
    EFI_FILE_PROTOCOL_REVISION2,
    FileOpen,
    FileClose,
    FileDelete,
    FileRead,
    FileWrite,
    FileGetPosition,
    FileSetPosition,
    FileGetInfo,
    FileSetInfo,
    FileFlush,
    FileOpenEx,
    FileReadEx,
    FileWriteEx,
    FileFlushEx,
};

// Each handle carries its own copy of the member table. Owner points back at this object, which is
// how From gets from the protocol pointer to the handle, so the object must stay at one address;
// its copy operations are deleted.
FatOpenFile::FatOpenFile(FatDriverVolume &Volume, std::unique_ptr<FatFile> File)
    : mVolume(Volume), mFile(std::move(File)) {
  mSlot.Protocol = kFatFileProtocolTemplate;
  mSlot.Owner = this;
}

} // namespace qv::host
