/*
 * Wraps the boot services' pool calls and supplies plain byte operations. The zeroing and copying
 * allocators both go through AllocatePool, so a missing gBS or a failed allocation reaches their
 * callers as a null pointer, not as a status. No state is kept here beyond the shared gBS, which
 * is tested on each pool call.
 */
#include "kit/Memory.h"

#include "PoolAuditProtocol.h"
#include "kit/Globals.h"

VOID *AllocatePool(UINTN Size) {
  if (gBS == nullptr) return nullptr;
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  // A null Source passes only with Size 0, where CopyMem returns before it touches either pointer.
  if (Source == nullptr && Size != 0) return nullptr;
  VOID *Buffer = AllocatePool(Size);
  if (Buffer != nullptr) CopyMem(Buffer, Source, Size);
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer == nullptr || gBS == nullptr) return;
  (void)gBS->FreePool(Buffer);
}

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Length == 0 || Destination == Source) return Destination;
  return __builtin_memmove(Destination, Source, Length);
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  return __builtin_memset(Buffer, Value, Length);
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  if (Length == 0 || A == B) return 0;
  const UINT8 *P = static_cast<const UINT8 *>(A);
  const UINT8 *Q = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    // The bytes are compared unsigned: 0x80 against 0x7F gives 1, not a negative result.
    if (P[Index] != Q[Index]) return static_cast<INTN>(P[Index]) - static_cast<INTN>(Q[Index]);
  }
  return 0;
}

VOID SecureZeroMem(VOID *Buffer, UINTN Length) {
  // Volatile stores must be carried out even when the buffer is freed next; plain stores could be
  // removed as dead.
  volatile UINT8 *P = static_cast<volatile UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; ++Index)
    P[Index] = 0;
}

// Looked up on every mark: a secret buffer is rare, and the audit may be installed after the caller
// started.
VOID MarkSecretBuffer(VOID *Buffer, UINTN Size) {
  if (Buffer == nullptr || gBS == nullptr) return;
  QV_POOL_AUDIT_PROTOCOL *Audit = nullptr;
  EFI_GUID Guid = QV_POOL_AUDIT_PROTOCOL::Guid;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, reinterpret_cast<VOID **>(&Audit))) || Audit == nullptr) return;
  (void)Audit->MarkSecret(Buffer, Size);
}
