// The platform's crypto service: signature checks, digests, module registration and fresh bytes.
// A large interface of which our drivers use four members at fixed byte offsets; the rest are the
// platform's own and may be anything, so they are only placeholders here.
#pragma once

#include "uefi/Uefi.h"

constexpr UINT32 PLATFORM_CRYPTO_SHA256 = 2;        // the algorithm of Verify and Hash
constexpr UINTN PLATFORM_CRYPTO_RSA_KEY_SIZE = 256; // a 2048-bit modulus, big-endian; exponent 65537
constexpr UINT32 PLATFORM_CRYPTO_REGISTER_MODULE = 7;

struct PLATFORM_CRYPTO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xebe5f44e, 0xbe74, 0x4a52, {0x96, 0xbe, 0xa0, 0xb9, 0xdf, 0x0a, 0xd0, 0x50}};
  VOID *Reserved0;
  // Slot 1: EFI_SUCCESS when Signature (an RSA PKCS#1 v1.5 signature with SHA-256) over the Count
  // buffers, taken as one message, verifies with PublicKey. A NULL slot counts as EFI_UNSUPPORTED.
  EFI_STATUS(EFIAPI *Verify)
  (const VOID *const *Data, const UINTN *DataSizes, UINTN Count, const UINT8 *PublicKey, UINTN KeySize,
   const UINT8 *Signature, UINTN SignatureSize, UINT32 Algorithm);
  // Slot 2: the digest of Size bytes at Data into Digest; *DigestSize is its room in and its size out.
  EFI_STATUS(EFIAPI *Hash)(UINT32 Algorithm, const VOID *Data, UINTN Size, UINT8 *Digest, UINTN *DigestSize);
  VOID *Reserved3[2];
  // Offset 0x28: a module makes itself known (Kind PLATFORM_CRYPTO_REGISTER_MODULE, its ASCII name
  // and the name's length in bytes without a terminator).
  EFI_STATUS(EFIAPI *RegisterModule)(UINT32 Kind, const CHAR8 *Name, UINTN Length);
  VOID *Reserved6[44];
  // Offset 0x190: Size fresh bytes into Buffer. A NULL pointer here leaves callers' buffers as they were.
  EFI_STATUS(EFIAPI *FillRandom)(VOID *Buffer, UINTN Size);
};
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, Verify) == 0x08);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, Hash) == 0x10);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, RegisterModule) == 0x28);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, FillRandom) == 0x190);
static_assert(sizeof(PLATFORM_CRYPTO_PROTOCOL) == 0x198);
