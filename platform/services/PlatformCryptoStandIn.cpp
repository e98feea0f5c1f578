// PLATFORM_CRYPTO_PROTOCOL: argument checks, the scenario's NULL slots and the record of each call
// here, the algorithms in the build's backend (PlatformCryptoBackend.h).
#include "PlatformCrypto.h"
#include "PlatformCryptoBackend.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Memory.h"

namespace {

constexpr UINTN kMaxModuleName = 64; // longer names are cut in the record, not refused
// Numbers the seeded fills of the boot, the first one being 1. The FillRandom slot and the
// password salts draw from the same count, so an added or dropped fill shifts the number of every
// later one.
UINT64 mFillCount;

// A set bit in CryptoNullSlots turns the slot off, so a mask of 0 leaves every slot on.
BOOLEAN SlotOn(UINT64 Slot) { return (mServicesSettings.Security.CryptoNullSlots & Slot) == 0; }

// The backend takes its arguments as checked, so whatever it relies on must be refused here. A
// null buffer passes only with size 0, and an unknown algorithm is reported before a wrong key
// size.
[[nodiscard]] EFI_STATUS CheckVerify(const VOID *const *Data, const UINTN *DataSizes, UINTN Count,
                                     const UINT8 *PublicKey, UINTN KeySize, const UINT8 *Signature, UINT32 Algorithm) {
  if (Data == nullptr || DataSizes == nullptr || Count == 0 || PublicKey == nullptr || Signature == nullptr)
    return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Data[Index] == nullptr && DataSizes[Index] != 0) return EFI_INVALID_PARAMETER;
  }
  if (Algorithm != PLATFORM_CRYPTO_SHA256) return EFI_UNSUPPORTED;
  if (KeySize != PLATFORM_CRYPTO_RSA_KEY_SIZE) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Detail "COUNT buffers, key KEYSIZE, signature SIZE, algorithm A -> STATUS".
EFI_STATUS EFIAPI Verify(const VOID *const *Data, const UINTN *DataSizes, UINTN Count, const UINT8 *PublicKey,
                         UINTN KeySize, const UINT8 *Signature, UINTN SignatureSize, UINT32 Algorithm) {
  EFI_STATUS Status = CheckVerify(Data, DataSizes, Count, PublicKey, KeySize, Signature, Algorithm);
  if (!EFI_ERROR(Status)) {
    // A signature of another length than the modulus cannot be one made with this key.
    Status = SignatureSize == PLATFORM_CRYPTO_RSA_KEY_SIZE
                 ? CryptoBackendVerify(Data, DataSizes, Count, PublicKey, Signature, SignatureSize)
                 : EFI_SECURITY_VIOLATION;
  }
  TraceFormat("Crypto", u"Verify %lu buffers, key %lu, signature %lu, algorithm %u -> 0x%lX", Count, KeySize,
              SignatureSize, Algorithm, Status);
  return Status;
}

// *DigestSize is the room on entry and the digest's size on return. With room for 16 bytes the
// caller gets EFI_BUFFER_TOO_SMALL and 32 in *DigestSize, and Digest stays untouched.
[[nodiscard]] EFI_STATUS HashOf(UINT32 Algorithm, const VOID *Data, UINTN Size, UINT8 *Digest, UINTN *DigestSize) {
  if ((Data == nullptr && Size != 0) || Digest == nullptr || DigestSize == nullptr) return EFI_INVALID_PARAMETER;
  if (Algorithm != PLATFORM_CRYPTO_SHA256) return EFI_UNSUPPORTED;
  if (*DigestSize < SHA256_DIGEST_SIZE) {
    *DigestSize = SHA256_DIGEST_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The backend writes to an array of fixed size, while the caller gives a bare pointer; the local
  // array bridges the two.
  UINT8 Out[SHA256_DIGEST_SIZE];
  CryptoBackendSha256(Data, Size, Out);
  CopyMem(Digest, Out, sizeof(Out));
  *DigestSize = SHA256_DIGEST_SIZE;
  return EFI_SUCCESS;
}

// Detail "algorithm A, SIZE bytes -> STATUS".
EFI_STATUS EFIAPI Hash(UINT32 Algorithm, const VOID *Data, UINTN Size, UINT8 *Digest, UINTN *DigestSize) {
  EFI_STATUS Status = HashOf(Algorithm, Data, Size, Digest, DigestSize);
  TraceFormat("Crypto", u"Hash algorithm %u, %lu bytes -> 0x%lX", Algorithm, Size, Status);
  return Status;
}

// Detail "KIND NAME -> STATUS", the name as ASCII cut at kMaxModuleName.
EFI_STATUS EFIAPI RegisterModule(UINT32 Kind, const CHAR8 *Name, UINTN Length) {
  if (Name == nullptr) {
    TraceFormat("Crypto", u"RegisterModule %u (null) -> 0x%lX", Kind, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 Shown[kMaxModuleName + 1];
  UINTN Chars = Length < kMaxModuleName ? Length : kMaxModuleName;
  // Name is read by Length, not up to a NUL. Bytes outside printable ASCII become '?', a NUL among
  // them, so "A", NUL, "B" with Length 3 is recorded as "A?B".
  for (UINTN Index = 0; Index < Chars; ++Index)
    Shown[Index] = Name[Index] >= 0x20 && Name[Index] < 0x7f ? Name[Index] : '?';
  Shown[Chars] = 0;
  // Kind alone decides the status; the module is not remembered.
  EFI_STATUS Status = Kind == PLATFORM_CRYPTO_REGISTER_MODULE ? EFI_SUCCESS : EFI_UNSUPPORTED;
  TraceFormat("Crypto", u"RegisterModule %u %a -> 0x%lX", Kind, Shown, Status);
  return Status;
}

// Detail "SIZE bytes -> STATUS"; the bytes themselves are never recorded.
EFI_STATUS EFIAPI FillRandom(VOID *Buffer, UINTN Size) {
  // A null Buffer with Size 0 goes through, because FillFreshBytes returns before it touches the
  // buffer.
  EFI_STATUS Status = Buffer == nullptr && Size != 0 ? EFI_INVALID_PARAMETER : FillFreshBytes(Buffer, Size);
  TraceFormat("Crypto", u"FillRandom %lu bytes -> 0x%lX", Size, Status);
  return Status;
}

PLATFORM_CRYPTO_PROTOCOL mCrypto;

} // namespace

// Shared by the FillRandom slot and by StorePassword for its salts. An empty fill succeeds without
// advancing the count; a seeded one depends only on the seed, the count and the size, so the same
// calls in the same order repeat their bytes.
EFI_STATUS FillFreshBytes(VOID *Buffer, UINTN Size) {
  if (Size == 0) return EFI_SUCCESS;
  if (!mServicesSettings.Security.Seeded) return CryptoBackendRandom(Buffer, Size);
  Sha256SeededBytes(mServicesSettings.Security.Seed, ++mFillCount, Buffer, Size);
  return EFI_SUCCESS;
}

// The table is rebuilt from zero, so a slot that no line below fills is NULL to the caller. The
// settings must have been read by then.
VOID *PlatformCryptoInterface() {
  ZeroMem(&mCrypto, sizeof(mCrypto));
  // Verify needs both the scenario's consent and a backend that checks signatures.
  if (SlotOn(QV_CRYPTO_SLOT_VERIFY) && CryptoBackendCanVerify()) mCrypto.Verify = Verify;
  if (SlotOn(QV_CRYPTO_SLOT_HASH)) mCrypto.Hash = Hash;
  if (SlotOn(QV_CRYPTO_SLOT_REGISTER)) mCrypto.RegisterModule = RegisterModule;
  if (SlotOn(QV_CRYPTO_SLOT_FILL)) mCrypto.FillRandom = FillRandom;
  return &mCrypto;
}
