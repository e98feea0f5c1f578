// The security settings and crypto pieces of the stand-in's configuration record: the sections qvsim
// writes for them, and what the parser makes of them. Passwords and fingerprint samples never enter
// the record: qvsim derives each with PBKDF2-HMAC-SHA256 over its UTF-16LE bytes (a sample over its
// bytes) under a random salt, and only the salt, the iteration count and the digest are kept.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN QV_SECURITY_SLOTS = 16;        // of SECURITY_SETTINGS_PROTOCOL
constexpr UINTN QV_SECURITY_MAX_ACCOUNTS = 16; // in the record; SetPassword may add as many again
constexpr UINTN QV_SECURITY_SALT_SIZE = 16;
constexpr UINTN QV_SECURITY_DIGEST_SIZE = 32;
constexpr UINTN QV_SECURITY_MAX_NAME_CHARS = 20;  // a name and its terminator fill the record's 21 units
constexpr UINTN QV_SECURITY_MAX_OWNER_CHARS = 64; // an owner and its terminator fill its 65 units
constexpr UINTN QV_SECURITY_MAX_PASSWORD_CHARS = 64;
constexpr UINTN QV_SECURITY_MAX_SAMPLE_SIZE = 4096; // a fingerprint sample or template buffer
constexpr UINT32 QV_SECURITY_MAX_ITERATIONS = 1000000;
constexpr UINT32 QV_SECURITY_DEFAULT_ITERATIONS = 1000;
// The crypto slots a scenario can make NULL, as bits of QV_SERVICES_CRYPTO::NullSlots: bit n is the
// pointer at byte offset 8n.
constexpr UINT64 QV_CRYPTO_SLOT_VERIFY = 1ull << 1;
constexpr UINT64 QV_CRYPTO_SLOT_HASH = 1ull << 2;
constexpr UINT64 QV_CRYPTO_SLOT_REGISTER = 1ull << 5;
constexpr UINT64 QV_CRYPTO_SLOT_FILL = 1ull << 50;
constexpr UINT64 QV_CRYPTO_SLOTS =
    QV_CRYPTO_SLOT_VERIFY | QV_CRYPTO_SLOT_HASH | QV_CRYPTO_SLOT_REGISTER | QV_CRYPTO_SLOT_FILL;

#pragma pack(push, 1)
// At most one: the policy, the sign-in of this boot and the per-slot failures. Then the signed-in
// account's name when SignedIn is 1.
struct QV_SERVICES_SECURITY {
  UINT64 SlotFailure[QV_SECURITY_SLOTS]; // non-zero: the slot returns this (a BOOLEAN slot FALSE)
  UINT32 Iterations;                     // of the passwords SetPassword and ChangePassword store
  UINT16 MinChars;                       // the policy: length of a new password
  UINT16 MaxChars;                       // at most QV_SECURITY_MAX_PASSWORD_CHARS
  UINT8 RequireDigit;                    // 0 or 1
  UINT8 RequireLetter;                   // 0 or 1
  UINT8 SignedIn;                        // 1: the account named after this has signed in
  UINT8 SelfCheck;                       // 1: the stand-in exercises its slots once when installed
  UINT16 SignInChars;
  UINT16 Reserved2;
};

// One account; then its name and its owner.
struct QV_SERVICES_SECURITY_ACCOUNT {
  UINT32 SignInKind; // its sign-in record's kind once it has signed in
  UINT32 KeyboardLayout;
  UINT32 Iterations;    // of both digests
  UINT8 HasPassword;    // 0 or 1; without, Salt and Digest are zero
  UINT8 HasFingerprint; // 0 or 1; without, FingerprintSalt and FingerprintDigest are zero
  UINT16 NameChars;     // 1 to QV_SECURITY_MAX_NAME_CHARS
  UINT16 OwnerChars;    // up to QV_SECURITY_MAX_OWNER_CHARS
  UINT16 Reserved;
  UINT32 Reserved2;
  UINT8 Salt[QV_SECURITY_SALT_SIZE];
  UINT8 Digest[QV_SECURITY_DIGEST_SIZE];
  UINT8 FingerprintSalt[QV_SECURITY_SALT_SIZE];
  UINT8 FingerprintDigest[QV_SECURITY_DIGEST_SIZE];
};

// At most one: which crypto slots are NULL, and the seed of the fresh bytes.
struct QV_SERVICES_CRYPTO {
  UINT64 NullSlots; // bits of QV_CRYPTO_SLOTS only
  UINT64 Seed;
  UINT8 Seeded;    // 1: fresh bytes come from Seed, reproducibly; 0: from the platform's generator
  UINT8 SelfCheck; // 1: the stand-in exercises its slots once when installed
  UINT8 Reserved[6];
};
#pragma pack(pop)
static_assert(sizeof(QV_SERVICES_SECURITY) == 144);
static_assert(offsetof(QV_SERVICES_SECURITY, Iterations) == 128);
static_assert(offsetof(QV_SERVICES_SECURITY, MinChars) == 132);
static_assert(offsetof(QV_SERVICES_SECURITY, MaxChars) == 134);
static_assert(offsetof(QV_SERVICES_SECURITY, RequireDigit) == 136);
static_assert(offsetof(QV_SERVICES_SECURITY, RequireLetter) == 137);
static_assert(offsetof(QV_SERVICES_SECURITY, SignedIn) == 138);
static_assert(offsetof(QV_SERVICES_SECURITY, SelfCheck) == 139);
static_assert(offsetof(QV_SERVICES_SECURITY, SignInChars) == 140);
static_assert(sizeof(QV_SERVICES_SECURITY_ACCOUNT) == 120);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, Iterations) == 8);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, HasPassword) == 12);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, NameChars) == 14);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, OwnerChars) == 16);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, Salt) == 24);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, Digest) == 40);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, FingerprintSalt) == 72);
static_assert(offsetof(QV_SERVICES_SECURITY_ACCOUNT, FingerprintDigest) == 88);
static_assert(sizeof(QV_SERVICES_CRYPTO) == 24);
static_assert(offsetof(QV_SERVICES_CRYPTO, Seed) == 8);
static_assert(offsetof(QV_SERVICES_CRYPTO, Seeded) == 16);
static_assert(offsetof(QV_SERVICES_CRYPTO, SelfCheck) == 17);

// The sections as the parser hands them out; texts point into the record.
struct QV_SECURITY_ACCOUNT_SETTING {
  const CHAR16 *Name;
  const CHAR16 *Owner;
  QV_SERVICES_SECURITY_ACCOUNT Fixed;
};

struct QV_SECURITY_SETTINGS {
  EFI_STATUS SlotFailure[QV_SECURITY_SLOTS];
  UINT32 Iterations;
  UINT16 MinChars;
  UINT16 MaxChars;
  BOOLEAN RequireDigit;
  BOOLEAN RequireLetter;
  BOOLEAN SelfCheck;
  const CHAR16 *SignedIn; // null: nobody has signed in yet
  UINTN AccountCount;
  QV_SECURITY_ACCOUNT_SETTING Accounts[QV_SECURITY_MAX_ACCOUNTS];
  UINT64 CryptoNullSlots;
  BOOLEAN CryptoSelfCheck;
  BOOLEAN Seeded;
  UINT64 Seed;
};

// Without a security section: no failure, QV_SECURITY_DEFAULT_ITERATIONS, any password of 1 to
// QV_SECURITY_MAX_PASSWORD_CHARS characters, nobody signed in, no account; without a crypto section
// every slot is there and fresh bytes come from the platform.
VOID QvDefaultSecuritySettings(QV_SECURITY_SETTINGS *Settings);
