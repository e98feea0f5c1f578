#include "kit/Variable.h"

#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

// Another agent may grow the variable between the size query and the read; a few retries cover a
// writer racing us without looping forever on a store that keeps reporting a larger size.
constexpr UINTN READ_ATTEMPTS = 4;

} // namespace

EFI_STATUS GetVariable2(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  if (Name == nullptr || Guid == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  if (gRT == nullptr) return EFI_NOT_READY;
  PoolPtr<VOID> Buffer;
  UINTN BufferSize = 0;
  for (UINTN Attempt = 0; Attempt < READ_ATTEMPTS; ++Attempt) {
    UINTN DataSize = BufferSize;
    EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, Buffer.Get());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Buffer.Reset(AllocatePool(DataSize));
      if (!Buffer) return EFI_OUT_OF_RESOURCES;
      BufferSize = DataSize;
      continue;
    }
    if (EFI_ERROR(Status)) return Status;
    // A store that reports an empty variable on the size query still gets a buffer the caller can free.
    if (!Buffer) Buffer.Reset(AllocatePool(1));
    if (!Buffer) return EFI_OUT_OF_RESOURCES;
    *Value = Buffer.Release();
    if (Size != nullptr) *Size = DataSize;
    return EFI_SUCCESS;
  }
  return EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS GetEfiGlobalVariable2(const CHAR16 *Name, VOID **Value, UINTN *Size) {
  return GetVariable2(Name, &gEfiGlobalVariableGuid, Value, Size);
}

EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  if (Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  if (gRT == nullptr) return EFI_NOT_READY;
  EFI_STATUS Status = gRT->SetVariable(Name, Guid, 0, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}
