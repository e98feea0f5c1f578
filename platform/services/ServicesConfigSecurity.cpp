/*
 * Checks and stores the security policy, account and crypto sections, and supplies the defaults
 * that hold without them. The three section readers are called through the section walk's table;
 * each validates its fixed part, then stores into Settings->Security unless Settings is null. They
 * write separate fields there, so the sections may come in any order, but
 * QvDefaultSecuritySettings has to run before them because it clears the whole structure,
 * including the account count they append by.
 */
#include "ServicesConfigSecurity.h"

#include "ServicesConfigSections.h"
#include "kit/Memory.h"

namespace {

BOOLEAN IsFlag(UINT8 Value) { return Value <= 1; }

BOOLEAN IsZero(const UINT8 *Bytes, UINTN Size) {
  UINT8 Any = 0;
  for (UINTN Index = 0; Index < Size; ++Index)
    Any |= Bytes[Index];
  return Any == 0;
}

BOOLEAN IsIterationCount(UINT32 Iterations) { return Iterations >= 1 && Iterations <= QV_SECURITY_MAX_ITERATIONS; }

// MinChars <= MaxChars <= QV_SECURITY_MAX_PASSWORD_CHARS must hold, and MinChars may be 0.
// SignInChars has to agree with the flag: 1 to QV_SECURITY_MAX_NAME_CHARS when SignedIn is 1,
// otherwise 0.
BOOLEAN IsPolicy(const QV_SERVICES_SECURITY &Fixed) {
  if (!IsIterationCount(Fixed.Iterations)) return FALSE;
  if (Fixed.MaxChars > QV_SECURITY_MAX_PASSWORD_CHARS || Fixed.MinChars > Fixed.MaxChars) return FALSE;
  if (!IsFlag(Fixed.RequireDigit) || !IsFlag(Fixed.RequireLetter) || !IsFlag(Fixed.SignedIn)) return FALSE;
  if (Fixed.Reserved != 0 || Fixed.Reserved2 != 0) return FALSE;
  return Fixed.SignedIn == 1 ? Fixed.SignInChars >= 1 && Fixed.SignInChars <= QV_SECURITY_MAX_NAME_CHARS
                             : Fixed.SignInChars == 0;
}

// A credential the account lacks has an all-zero salt and digest, so a record cannot smuggle in a
// password the flag says is not there.
BOOLEAN IsAccount(const QV_SERVICES_SECURITY_ACCOUNT &Fixed) {
  if (!IsFlag(Fixed.HasPassword) || !IsFlag(Fixed.HasFingerprint)) return FALSE;
  if (Fixed.NameChars < 1 || Fixed.NameChars > QV_SECURITY_MAX_NAME_CHARS) return FALSE;
  if (Fixed.OwnerChars > QV_SECURITY_MAX_OWNER_CHARS || Fixed.Reserved != 0 || Fixed.Reserved2 != 0) return FALSE;
  // The iteration count matters only with a credential to derive; an account with neither may
  // carry any value here.
  if ((Fixed.HasPassword || Fixed.HasFingerprint) && !IsIterationCount(Fixed.Iterations)) return FALSE;
  if (!Fixed.HasPassword && !(IsZero(Fixed.Salt, sizeof(Fixed.Salt)) && IsZero(Fixed.Digest, sizeof(Fixed.Digest))))
    return FALSE;
  if (!Fixed.HasFingerprint && !(IsZero(Fixed.FingerprintSalt, sizeof(Fixed.FingerprintSalt)) &&
                                 IsZero(Fixed.FingerprintDigest, sizeof(Fixed.FingerprintDigest))))
    return FALSE;
  return TRUE;
}

} // namespace

VOID QvDefaultSecuritySettings(QV_SECURITY_SETTINGS *Settings) {
  // Zeroing already gives no slot failures, no accounts, a null SignedIn and no seed; only the
  // defaults that are not zero are set after it.
  ZeroMem(Settings, sizeof(*Settings));
  Settings->Iterations = QV_SECURITY_DEFAULT_ITERATIONS;
  Settings->MinChars = 1;
  Settings->MaxChars = QV_SECURITY_MAX_PASSWORD_CHARS;
}

EFI_STATUS SecuritySection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_SECURITY Fixed;
  const CHAR16 *SignedIn = nullptr;
  if (!Reader.Fixed(&Fixed) || !IsPolicy(Fixed)) return EFI_COMPROMISED_DATA;
  // The name is present only when the flag is set. Otherwise SignedIn stays null, which is how the
  // settings say nobody has signed in, and End refuses a stray name.
  if (Fixed.SignedIn == 1 && !Reader.Text(Fixed.SignInChars, &SignedIn)) return EFI_COMPROMISED_DATA;
  if (!Reader.End()) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  QV_SECURITY_SETTINGS &Security = Settings->Security;
  for (UINTN Slot = 0; Slot < QV_SECURITY_SLOTS; ++Slot)
    Security.SlotFailure[Slot] = Fixed.SlotFailure[Slot];
  Security.Iterations = Fixed.Iterations;
  Security.MinChars = Fixed.MinChars;
  Security.MaxChars = Fixed.MaxChars;
  Security.RequireDigit = Fixed.RequireDigit;
  Security.RequireLetter = Fixed.RequireLetter;
  Security.SignedIn = SignedIn;
  return EFI_SUCCESS;
}

EFI_STATUS SecurityAccountSection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SECURITY_ACCOUNT_SETTING Account;
  if (!Reader.Fixed(&Account.Fixed) || !IsAccount(Account.Fixed)) return EFI_COMPROMISED_DATA;
  // The owner may be empty but still has its terminator: a 5-character name and no owner take 120
  // + 12 + 2 = 134 bytes, followed by fewer than 8 zero bytes.
  if (!Reader.Text(Account.Fixed.NameChars, &Account.Name) || !Reader.Text(Account.Fixed.OwnerChars, &Account.Owner) ||
      !Reader.End())
    return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  QV_SECURITY_SETTINGS &Security = Settings->Security;
  if (Security.AccountCount == QV_SECURITY_MAX_ACCOUNTS) return EFI_COMPROMISED_DATA;
  Security.Accounts[Security.AccountCount++] = Account;
  return EFI_SUCCESS;
}

EFI_STATUS CryptoSection(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_CRYPTO Fixed;
  if (!Reader.Fixed(&Fixed) || !Reader.End()) return EFI_COMPROMISED_DATA;
  // Bits outside the four known slots are refused: 0x6 (bits 1 and 2) passes, 0x8 (bit 3) does
  // not.
  if ((Fixed.NullSlots & ~QV_CRYPTO_SLOTS) != 0 || !IsFlag(Fixed.Seeded)) return EFI_COMPROMISED_DATA;
  // A seed without the flag is refused rather than ignored; a seed of 0 with the flag set is
  // valid.
  if (!IsZero(Fixed.Reserved, sizeof(Fixed.Reserved)) || (!Fixed.Seeded && Fixed.Seed != 0))
    return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  Settings->Security.CryptoNullSlots = Fixed.NullSlots;
  Settings->Security.Seeded = Fixed.Seeded;
  Settings->Security.Seed = Fixed.Seed;
  return EFI_SUCCESS;
}
