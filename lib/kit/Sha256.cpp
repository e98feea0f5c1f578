/*
 * Hashes data with SHA-256 and builds keyed MACs, password-derived bytes and seeded byte streams
 * on top of it. Input passes through a context in 64-byte blocks, each folded into an eight-word
 * state; Sha256Final adds the padding, writes the digest and wipes the context. HMAC runs on two
 * such contexts already fed with the padded key, and PBKDF2 keeps one such pair and copies it for
 * each message. A context needs Sha256Init before its first update, and again after Sha256Final if
 * it is to be reused.
 */
#include "kit/Sha256.h"

#include "kit/Memory.h"

namespace {

constexpr UINT32 kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr UINT32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Count must stay within 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
UINT32 Rotr(UINT32 Value, UINT32 Count) { return (Value >> Count) | (Value << (32 - Count)); }

// Bytes 01 02 03 04 give 0x01020304 on any host. The casts come before the shifts because a plain
// UINT8 promotes to a signed int, which a top byte of 0x80 or more would overflow.
UINT32 LoadBig32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] << 24 | (UINT32)Bytes[1] << 16 | (UINT32)Bytes[2] << 8 | Bytes[3];
}

VOID StoreBig32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index)
    Bytes[Index] = (UINT8)(Value >> (24 - 8 * Index));
}

VOID Compress(UINT32 (&State)[8], const UINT8 *Block) {
  UINT32 W[64];
  for (UINTN T = 0; T < 16; ++T)
    W[T] = LoadBig32(Block + 4 * T);
  // Each new word needs only earlier ones: T = 16 reads W[0], W[1], W[9] and W[14]. The sums are
  // meant to wrap modulo 2^32.
  for (UINTN T = 16; T < 64; ++T) {
    UINT32 S0 = Rotr(W[T - 15], 7) ^ Rotr(W[T - 15], 18) ^ (W[T - 15] >> 3);
    UINT32 S1 = Rotr(W[T - 2], 17) ^ Rotr(W[T - 2], 19) ^ (W[T - 2] >> 10);
    W[T] = W[T - 16] + S0 + W[T - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (UINTN T = 0; T < 64; ++T) {
    UINT32 T1 = H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + kRound[T] + W[T];
    UINT32 T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    // The shift runs from H down to A so that each variable is read before it is overwritten; T1
    // and T2 already hold what the round needs from the old values.
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  // Adding to the old state, not replacing it, chains this block to the ones before it.
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
  // The schedule starts with the raw message block, which for HMAC is the padded key.
  SecureZeroMem(W, sizeof(W));
}

// The inner and outer keyed states of HMAC, each one block into its hash.
struct HMAC_STATE {
  SHA256_CONTEXT Inner;
  SHA256_CONTEXT Outer;
};

// Brings the key to exactly one block: a 20-byte key is followed by 44 zeros, a 64-byte key is
// used as it is, and a 65-byte key becomes its 32-byte digest plus 32 zeros. Key is not touched
// when KeySize is 0.
VOID HmacStart(HMAC_STATE *State, const VOID *Key, UINTN KeySize) {
  UINT8 Block[SHA256_BLOCK_SIZE] = {};
  if (KeySize > SHA256_BLOCK_SIZE) {
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256(Key, KeySize, Digest);
    CopyMem(Block, Digest, sizeof(Digest));
    SecureZeroMem(Digest, sizeof(Digest));
  } else if (KeySize != 0) {
    CopyMem(Block, Key, KeySize);
  }
  UINT8 Pad[SHA256_BLOCK_SIZE];
  for (UINTN Index = 0; Index < SHA256_BLOCK_SIZE; ++Index)
    Pad[Index] = Block[Index] ^ 0x36;
  Sha256Init(&State->Inner);
  // Pad is a whole block, so it is compressed at once and Used stays 0. Copies of the state
  // therefore skip this work for every message.
  Sha256Update(&State->Inner, Pad, sizeof(Pad));
  for (UINTN Index = 0; Index < SHA256_BLOCK_SIZE; ++Index)
    Pad[Index] = Block[Index] ^ 0x5c;
  Sha256Init(&State->Outer);
  Sha256Update(&State->Outer, Pad, sizeof(Pad));
  SecureZeroMem(Pad, sizeof(Pad));
  SecureZeroMem(Block, sizeof(Block));
}

// The MAC of Data from a copy of the keyed states, so that one HMAC_STATE serves many messages.
VOID HmacOf(const HMAC_STATE &Keyed, const VOID *Data, UINTN Size, UINT8 (&Mac)[SHA256_DIGEST_SIZE]) {
  HMAC_STATE State = Keyed;
  UINT8 InnerDigest[SHA256_DIGEST_SIZE];
  // Data is fully absorbed before Mac is written, so both may be the same buffer, as in the PBKDF2
  // loop. The two Sha256Final calls also wipe the local copy of the keyed state.
  Sha256Update(&State.Inner, Data, Size);
  Sha256Final(&State.Inner, InnerDigest);
  Sha256Update(&State.Outer, InnerDigest, sizeof(InnerDigest));
  Sha256Final(&State.Outer, Mac);
  SecureZeroMem(InnerDigest, sizeof(InnerDigest));
}

} // namespace

// Block is left as it is, because Used = 0 already marks it as empty.
VOID Sha256Init(SHA256_CONTEXT *Context) {
  CopyMem(Context->State, kInitial, sizeof(kInitial));
  Context->Length = 0;
  Context->Used = 0;
}

VOID Sha256Update(SHA256_CONTEXT *Context, const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  Context->Length += Size;
  while (Size != 0) {
    // Whole blocks are compressed straight from the caller's data, but only while nothing is
    // waiting in Block, or bytes would be hashed out of order. After 100 bytes into a fresh
    // context, 64 are compressed and 36 wait; 30 more fill the block with 28 and leave 2.
    if (Context->Used == 0 && Size >= SHA256_BLOCK_SIZE) {
      Compress(Context->State, Bytes);
      Bytes += SHA256_BLOCK_SIZE;
      Size -= SHA256_BLOCK_SIZE;
      continue;
    }
    UINTN Take = SHA256_BLOCK_SIZE - Context->Used;
    if (Take > Size) Take = Size;
    CopyMem(Context->Block + Context->Used, Bytes, Take);
    Context->Used += Take;
    Bytes += Take;
    Size -= Take;
    // A full block is never left waiting, so Used is below 64 on return and Sha256Final has room
    // for its marker byte.
    if (Context->Used == SHA256_BLOCK_SIZE) {
      Compress(Context->State, Context->Block);
      Context->Used = 0;
    }
  }
}

VOID Sha256Final(SHA256_CONTEXT *Context, UINT8 (&Digest)[SHA256_DIGEST_SIZE]) {
  UINT64 Bits = Context->Length * 8;
  Context->Block[Context->Used++] = 0x80;
  // The last 8 bytes of the final block hold the bit length. With 55 bytes waiting, the marker
  // makes Used 56 and the length still fits; with 56 it makes 57, so this block is zero-filled and
  // compressed and the length goes into another.
  if (Context->Used > SHA256_BLOCK_SIZE - 8) {
    ZeroMem(Context->Block + Context->Used, SHA256_BLOCK_SIZE - Context->Used);
    Compress(Context->State, Context->Block);
    Context->Used = 0;
  }
  ZeroMem(Context->Block + Context->Used, SHA256_BLOCK_SIZE - 8 - Context->Used);
  for (UINTN Index = 0; Index < 8; ++Index)
    Context->Block[SHA256_BLOCK_SIZE - 1 - Index] = (UINT8)(Bits >> (8 * Index));
  Compress(Context->State, Context->Block);
  for (UINTN Index = 0; Index < 8; ++Index)
    StoreBig32(Digest + 4 * Index, Context->State[Index]);
  SecureZeroMem(Context, sizeof(*Context));
}

VOID Sha256(const VOID *Data, UINTN Size, UINT8 (&Digest)[SHA256_DIGEST_SIZE]) {
  SHA256_CONTEXT Context;
  Sha256Init(&Context);
  Sha256Update(&Context, Data, Size);
  Sha256Final(&Context, Digest);
}

VOID HmacSha256(const VOID *Key, UINTN KeySize, const VOID *Data, UINTN Size, UINT8 (&Mac)[SHA256_DIGEST_SIZE]) {
  HMAC_STATE State;
  HmacStart(&State, Key, KeySize);
  HmacOf(State, Data, Size, Mac);
  SecureZeroMem(&State, sizeof(State));
}

// Block I of the output is U1 ^ U2 ^ ... ^ Uc, with U1 = HMAC(P, S || INT(I)) and Uj = HMAC(P, Uj-1).
EFI_STATUS Pbkdf2HmacSha256(const VOID *Password, UINTN PasswordSize, const VOID *Salt, UINTN SaltSize,
                            UINT32 Iterations, VOID *Out, UINTN OutSize) {
  if (Out == nullptr || Iterations == 0 || OutSize == 0) return EFI_INVALID_PARAMETER;
  if ((Password == nullptr && PasswordSize != 0) || (Salt == nullptr && SaltSize != 0)) return EFI_INVALID_PARAMETER;
  // Keyed once for the whole derivation; each HMAC below works on a copy, as finishing a context
  // wipes it.
  HMAC_STATE Keyed;
  HmacStart(&Keyed, Password, PasswordSize);
  UINT8 *Output = static_cast<UINT8 *>(Out);
  UINT8 U[SHA256_DIGEST_SIZE];
  UINT8 T[SHA256_DIGEST_SIZE];
  for (UINT32 Block = 1; OutSize != 0; ++Block) {
    UINT8 Counter[4];
    StoreBig32(Counter, Block);
    // The first message is the salt followed by the big-endian block number. It is fed in two
    // updates, which HmacOf's single buffer does not allow, so no joined copy is needed.
    HMAC_STATE First = Keyed;
    UINT8 InnerDigest[SHA256_DIGEST_SIZE];
    Sha256Update(&First.Inner, Salt, SaltSize);
    Sha256Update(&First.Inner, Counter, sizeof(Counter));
    Sha256Final(&First.Inner, InnerDigest);
    Sha256Update(&First.Outer, InnerDigest, sizeof(InnerDigest));
    Sha256Final(&First.Outer, U);
    SecureZeroMem(InnerDigest, sizeof(InnerDigest));
    CopyMem(T, U, sizeof(T));
    // Starts at 1 because U1 is already in T; with Iterations = 1 the loop does not run.
    for (UINT32 Round = 1; Round < Iterations; ++Round) {
      HmacOf(Keyed, U, sizeof(U), U);
      for (UINTN Index = 0; Index < sizeof(T); ++Index)
        T[Index] ^= U[Index];
    }
    // The last block may be cut short: OutSize = 40 takes 32 bytes from block 1 and 8 from block
    // 2.
    UINTN Take = OutSize < sizeof(T) ? OutSize : sizeof(T);
    CopyMem(Output, T, Take);
    Output += Take;
    OutSize -= Take;
  }
  SecureZeroMem(U, sizeof(U));
  SecureZeroMem(T, sizeof(T));
  SecureZeroMem(&Keyed, sizeof(Keyed));
  return EFI_SUCCESS;
}

BOOLEAN ConstantTimeEqual(const VOID *A, const VOID *B, UINTN Size) {
  // Volatile reads keep the compiler from ending the loop early once a difference is known.
  // Differences are gathered by OR, and Size = 0 yields TRUE.
  const volatile UINT8 *X = static_cast<const volatile UINT8 *>(A);
  const volatile UINT8 *Y = static_cast<const volatile UINT8 *>(B);
  UINT8 Difference = 0;
  for (UINTN Index = 0; Index < Size; ++Index)
    Difference |= X[Index] ^ Y[Index];
  return Difference == 0;
}

VOID Sha256SeededBytes(UINT64 Seed, UINT64 Label, VOID *Out, UINTN Size) {
  UINT8 *Output = static_cast<UINT8 *>(Out);
  for (UINT64 Counter = 0; Size != 0; ++Counter) {
    // Hashed in the host's byte order, so the stream is the same only on machines of equal
    // endianness. The counter starts at 0 for each call, which makes a shorter request a prefix of
    // a longer one with the same Seed and Label.
    UINT64 Input[3] = {Seed, Label, Counter};
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256(Input, sizeof(Input), Digest);
    UINTN Take = Size < sizeof(Digest) ? Size : sizeof(Digest);
    CopyMem(Output, Digest, Take);
    Output += Take;
    Size -= Take;
  }
}
