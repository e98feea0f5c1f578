// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256, for firmware code that has no crypto service to ask
// (the platform services stand-in hashes passwords and digests data with these in both trees).
#pragma once

#include "uefi/Status.h"

constexpr UINTN SHA256_DIGEST_SIZE = 32;
constexpr UINTN SHA256_BLOCK_SIZE = 64;

// A running SHA-256: Sha256Init, any number of Sha256Update, then Sha256Final, which zero-fills the
// context (it may have held a secret, as in HMAC's keyed state).
struct SHA256_CONTEXT {
  UINT32 State[8];
  UINT64 Length; // bytes hashed so far
  UINT8 Block[SHA256_BLOCK_SIZE];
  UINTN Used; // bytes waiting in Block
};

VOID Sha256Init(SHA256_CONTEXT *Context);
// Data may be null only when Size is 0.
VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size);
VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 (&Digest)[SHA256_DIGEST_SIZE]);
// The digest of Size bytes at Data in one call.
VOID Sha256(const VOID *Data, UINTN Size, UINT8 (&Digest)[SHA256_DIGEST_SIZE]);

// HMAC-SHA256 of Size bytes at Data under KeySize bytes of Key; keys longer than a block are hashed
// first, as the HMAC definition says. Every intermediate holding the key is zero-filled.
VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN Size, UINT8 (&Mac)[SHA256_DIGEST_SIZE]);

// PBKDF2 with HMAC-SHA256 as the pseudo-random function: OutSize bytes derived from the password and
// salt with Iterations rounds.
//   EFI_SUCCESS            Out written.
//   EFI_INVALID_PARAMETER  Out null, Iterations 0, OutSize 0, or a null pointer with a non-zero size.
[[nodiscard]] EFI_STATUS Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize,
                                          UINT32 Iterations, VOID *Out, UINTN OutSize);

// TRUE when the Size bytes at A and B are equal, in a time that depends only on Size, so that a
// comparison of secrets tells nothing about where they differ.
BOOLEAN ConstantTimeEqual(const VOID *A, const VOID *B, UINTN Size);

// Fills Size bytes at Out with a stream that depends only on Seed and Label: SHA-256 of (Seed, Label,
// block counter) block by block. For reproducible "random" bytes under a seed; not secret-grade.
VOID Sha256SeededBytes(UINT64 Seed, UINT64 Label, VOID *Out, UINTN Size);
