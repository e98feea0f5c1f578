// What the crypto stand-in's algorithms run on, a build-time choice made in CMake: OpenSSL in the
// host tree (PlatformCryptoOpenssl.cpp), the kit's SHA-256 on firmware, which has no signature check
// (PlatformCryptoKit.cpp).
#pragma once

#include "kit/Sha256.h"
#include "uefi/Uefi.h"

// The SHA-256 digest of Size bytes at Data (null only when Size is 0).
VOID CryptoBackendSha256(const VOID *Data, UINTN Size, UINT8 (&Digest)[SHA256_DIGEST_SIZE]);

// Whether this build checks signatures; without, the Verify slot is NULL.
BOOLEAN CryptoBackendCanVerify();

// Checks an RSA PKCS#1 v1.5 signature with SHA-256 over the Count buffers taken as one message,
// with the key given by its PLATFORM_CRYPTO_RSA_KEY_SIZE-byte big-endian modulus and exponent 65537.
// The arguments are already checked.
//   EFI_SUCCESS             the signature verifies.
//   EFI_SECURITY_VIOLATION  it does not.
//   EFI_INVALID_PARAMETER   the modulus is not a usable key.
//   EFI_UNSUPPORTED         this build checks no signatures.
[[nodiscard]] EFI_STATUS CryptoBackendVerify(const VOID *const *Data, const UINTN *DataSizes, UINTN Count,
                                             const UINT8 *Modulus, const UINT8 *Signature, UINTN SignatureSize);

// Size fresh bytes from the platform's generator.
//   EFI_SUCCESS       Buffer filled.
//   EFI_DEVICE_ERROR  the generator failed; Buffer is unchanged.
[[nodiscard]] EFI_STATUS CryptoBackendRandom(VOID *Buffer, UINTN Size);
