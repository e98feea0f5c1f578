// SECURITY_SETTINGS_PROTOCOL: the accounts of the configuration, kept as salted PBKDF2-HMAC-SHA256
// digests and changed during the boot by the set, change, clear and rename slots; the sign-in of
// this boot; the policy for new passwords; and a status the scenario makes any slot return instead.
// A typed password is hashed where the caller keeps it; what is derived from it is zero-filled and
// compared in constant time. Each call is recorded as a "Security" event, never with a secret.
#include "SecuritySettings.h"
#include "StandIns.h"
#include "Trace.h"
#include "kit/Memory.h"
#include "kit/Sha256.h"
#include "kit/String.h"

namespace {

// The values are positions in mSecuritySettings and indexes into SlotFailure, so the three must
// stay in step. 6 and 8 are left out because those slots return EFI_UNSUPPORTED whatever is
// configured.
enum SLOT : UINTN {
  SlotSetPassword = 0,
  SlotChangePassword = 1,
  SlotClearPassword = 2,
  SlotVerifyPassword = 3,
  SlotVerifyAdminPassword = 4,
  SlotBeginAdminAuthentication = 5,
  SlotGetPasswordRecord = 7,
  SlotGetSignInRecord = 9,
  SlotGetCredentialKey = 10,
  SlotGetCredentialKinds = 11,
  SlotRenamePasswordRecord = 12,
  SlotCheckPasswordAccess = 13,
  SlotApplySecurityChanges = 14,
  SlotIdentifyCredential = 15,
};

// Salt and Digest count only while Present is set; Matches refuses an absent credential without
// looking at them.
struct CREDENTIAL {
  BOOLEAN Present;
  UINT8 Salt[QV_SECURITY_SALT_SIZE];
  UINT8 Digest[QV_SECURITY_DIGEST_SIZE];
};

// One table entry. Iterations serves both credentials, so neither digest can be moved to another
// count alone. A zero-filled entry is a free one.
struct ACCOUNT {
  BOOLEAN InUse;
  CHAR16 Name[SECURITY_NAME_UNITS];
  CHAR16 Owner[SECURITY_OWNER_UNITS];
  UINT32 SignInKind;
  UINT32 KeyboardLayout;
  UINT32 Iterations;
  CREDENTIAL Password;
  CREDENTIAL Fingerprint;
};

// Twice the configured maximum, so that SetPassword can still add accounts when the configuration
// uses its full number.
constexpr UINTN kMaxAccounts = 2 * QV_SECURITY_MAX_ACCOUNTS;
// References are the table index above a base, so that a zero-filled record refers to nothing.
constexpr UINT64 kReferenceBase = 0x100;
constexpr UINTN kRecordSize = sizeof(SECURITY_PASSWORD_RECORD);

// An account's position gives its reference, so entries must not be moved while a caller may hold
// one.
ACCOUNT mAccounts[kMaxAccounts];
BOOLEAN mSignedIn;
// A copy made at sign-in, valid only while mSignedIn is set. Later changes to the account do not
// reach it.
SECURITY_PASSWORD_RECORD mSignIn;

const QV_SECURITY_SETTINGS &Settings() { return mServicesSettings.Security; }

// The status the scenario makes a slot return; 0 means that the slot does its real work. The slots
// with arguments check these first, so a bad argument is still reported as such.
EFI_STATUS FailureOf(SLOT Slot) { return Settings().SlotFailure[Slot]; }

// --- Arguments ------------------------------------------------------------------------------------

// The characters of a name that fits its record field, or -1 (null or too long) as MAX_UINTN.
UINTN NameChars(const CHAR16 *Name, UINTN MaxChars) {
  if (Name == nullptr) return MAX_UINTN;
  // Looking one character past the limit tells a name that just fits from one that is too long,
  // without reading further. With a limit of 3, "abc" gives 3, while "abcd" gives 4 and so
  // MAX_UINTN.
  UINTN Chars = StrnLenS(Name, MaxChars + 1);
  return Chars > MaxChars ? MAX_UINTN : Chars;
}
BOOLEAN IsName(const CHAR16 *Name) { return NameChars(Name, QV_SECURITY_MAX_NAME_CHARS) != MAX_UINTN; }
BOOLEAN IsOwner(const CHAR16 *Owner) { return NameChars(Owner, QV_SECURITY_MAX_OWNER_CHARS) != MAX_UINTN; }
// Characters of a NUL-terminated password, or MAX_UINTN when it is null or oversized.
UINTN PasswordChars(const CHAR16 *Password) { return NameChars(Password, QV_SECURITY_MAX_PASSWORD_CHARS); }

// A typed password comes with its size in bytes: even and within the longest password; a sample
// within the largest buffer.
BOOLEAN IsSecretSize(UINT32 Flag, UINTN Size) {
  if (Flag == 1) return Size <= QV_SECURITY_MAX_SAMPLE_SIZE;
  // Passwords are UTF-16, so an odd size such as 7 bytes cannot be whole characters.
  return Size % sizeof(CHAR16) == 0 && Size <= QV_SECURITY_MAX_PASSWORD_CHARS * sizeof(CHAR16);
}

// --- Accounts --------------------------------------------------------------------------------------

UINT64 ReferenceOf(const ACCOUNT &Account) { return kReferenceBase + static_cast<UINT64>(&Account - mAccounts); }

// Turns a reference back into its entry, or null when it is out of range or the entry is free.
// Reference 0x103 is entry 3; 0 lies below the base and finds nothing. An entry used again after a
// removal has the same reference as before.
ACCOUNT *ByReference(UINT64 Reference) {
  if (Reference < kReferenceBase || Reference - kReferenceBase >= kMaxAccounts) return nullptr;
  ACCOUNT &Account = mAccounts[Reference - kReferenceBase];
  return Account.InUse ? &Account : nullptr;
}

// Name and owner together identify an account, both compared exactly. Neither may be null, so
// callers check them first.
ACCOUNT *ByName(const CHAR16 *Name, const CHAR16 *Owner) {
  for (ACCOUNT &Account : mAccounts) {
    if (Account.InUse && StrCmp(Account.Name, Name) == 0 && StrCmp(Account.Owner, Owner) == 0) return &Account;
  }
  return nullptr;
}

// The entry is not reserved by this call: the caller sets InUse. It is zero-filled already, so a
// new account starts with an empty owner and no credentials.
ACCOUNT *FreeAccount() {
  for (ACCOUNT &Account : mAccounts) {
    if (!Account.InUse) return &Account;
  }
  return nullptr;
}

// Clears the salts and digests along with InUse, which frees the entry and makes its reference
// find nothing.
VOID Remove(ACCOUNT &Account) { SecureZeroMem(&Account, sizeof(Account)); }

// Goes by the sign-in kind and not by the name, so a renamed account stays what it was.
BOOLEAN IsAdmin(const ACCOUNT &Account) { return Account.SignInKind == SECURITY_SIGN_IN_ADMIN; }

// Fills an entry that was just cleared. The digests come ready-made from the configuration, so
// Iterations must be the count they were derived with; it may differ from the count used for new
// passwords.
VOID Load(ACCOUNT &Account, const QV_SECURITY_ACCOUNT_SETTING &From) {
  const QV_SERVICES_SECURITY_ACCOUNT &Fixed = From.Fixed;
  Account.InUse = TRUE;
  (void)StrCpyS(Account.Name, SECURITY_NAME_UNITS, From.Name);
  (void)StrCpyS(Account.Owner, SECURITY_OWNER_UNITS, From.Owner);
  Account.SignInKind = Fixed.SignInKind;
  Account.KeyboardLayout = Fixed.KeyboardLayout;
  Account.Iterations = Fixed.Iterations;
  Account.Password.Present = Fixed.HasPassword;
  CopyMem(Account.Password.Salt, Fixed.Salt, sizeof(Fixed.Salt));
  CopyMem(Account.Password.Digest, Fixed.Digest, sizeof(Fixed.Digest));
  Account.Fingerprint.Present = Fixed.HasFingerprint;
  CopyMem(Account.Fingerprint.Salt, Fixed.FingerprintSalt, sizeof(Fixed.FingerprintSalt));
  CopyMem(Account.Fingerprint.Digest, Fixed.FingerprintDigest, sizeof(Fixed.FingerprintDigest));
}

// The caller gets the account's reference, names, kind and layout, but nothing of its credentials.
// Fields not set here go out as zero.
VOID WriteRecord(const ACCOUNT &Account, SECURITY_PASSWORD_RECORD *Record) {
  SECURITY_PASSWORD_RECORD Out = {};
  Out.Reference = ReferenceOf(Account);
  (void)StrCpyS(Out.Name, SECURITY_NAME_UNITS, Account.Name);
  (void)StrCpyS(Out.Owner, SECURITY_OWNER_UNITS, Account.Owner);
  Out.SignInKind = Account.SignInKind;
  Out.KeyboardLayout = Account.KeyboardLayout;
  CopyMem(Record, &Out, sizeof(Out));
}

// The latest sign-in replaces the one before; there is one record, not one per account.
VOID SignIn(const ACCOUNT &Account) {
  WriteRecord(Account, &mSignIn);
  mSignedIn = TRUE;
}

// --- Secrets ---------------------------------------------------------------------------------------

// Whether Size bytes at Secret derive the credential's digest; the derived bytes are zero-filled.
BOOLEAN Matches(const CREDENTIAL &Credential, UINT32 Iterations, const VOID *Secret, UINTN Size) {
  if (!Credential.Present) return FALSE;
  UINT8 Derived[QV_SECURITY_DIGEST_SIZE];
  EFI_STATUS Status =
      Pbkdf2HmacSha256(Secret, Size, Credential.Salt, sizeof(Credential.Salt), Iterations, Derived, sizeof(Derived));
  // Derived is compared only after a successful derivation, since a failed one may leave it
  // unfilled. The comparison takes the same time wherever the bytes differ.
  BOOLEAN Equal = !EFI_ERROR(Status) && ConstantTimeEqual(Derived, Credential.Digest, sizeof(Derived));
  SecureZeroMem(Derived, sizeof(Derived));
  return Equal;
}

// Chars leaves out the NUL, so the terminator is not part of what is hashed. VerifyPassword must
// be given its size in bytes on the same terms.
BOOLEAN PasswordMatches(const ACCOUNT &Account, const CHAR16 *Password, UINTN Chars) {
  return Matches(Account.Password, Account.Iterations, Password, Chars * sizeof(CHAR16));
}

// The policy for a new password of Chars characters.
BOOLEAN MeetsPolicy(const CHAR16 *Password, UINTN Chars) {
  // The length is counted in CHAR16 units, and both limits are themselves allowed.
  if (Chars < Settings().MinChars || Chars > Settings().MaxChars) return FALSE;
  BOOLEAN Digit = FALSE;
  BOOLEAN Letter = FALSE;
  for (UINTN Index = 0; Index < Chars; ++Index) {
    CHAR16 C = Password[Index];
    // Only ASCII digits and letters meet the two requirements; other characters count towards the
    // length alone. With both required, "abc1" has what is needed and "abcd" lacks a digit.
    Digit |= C >= u'0' && C <= u'9';
    Letter |= (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z');
  }
  return (!Settings().RequireDigit || Digit) && (!Settings().RequireLetter || Letter);
}

// A fresh salt and the digest of the password under the configured iteration count.
[[nodiscard]] EFI_STATUS StorePassword(ACCOUNT &Account, const CHAR16 *Password, UINTN Chars) {
  // The new credential is built aside and copied into the account once salt and digest are both
  // done, so a failure leaves the old password working.
  CREDENTIAL New = {};
  EFI_STATUS Status = FillFreshBytes(New.Salt, sizeof(New.Salt));
  if (!EFI_ERROR(Status)) {
    Status = Pbkdf2HmacSha256(Password, Chars * sizeof(CHAR16), New.Salt, sizeof(New.Salt), Settings().Iterations,
                              New.Digest, sizeof(New.Digest));
  }
  if (EFI_ERROR(Status)) {
    SecureZeroMem(&New, sizeof(New));
    return Status;
  }
  // Both digests of an account share its count: a fingerprint is kept under the new one as well.
  if (Account.Fingerprint.Present && Account.Iterations != Settings().Iterations) Account.Fingerprint.Present = FALSE;
  // Reached only with a complete salt and digest. The fingerprint test above compares with the
  // account's old count, so Iterations must not be assigned before it.
  New.Present = TRUE;
  Account.Password = New;
  Account.Iterations = Settings().Iterations;
  SecureZeroMem(&New, sizeof(New));
  return EFI_SUCCESS;
}

// The account's credential key: derived from its stored digests, so it changes with the password
// and is never stored itself.
VOID CredentialKey(const ACCOUNT &Account, UINT8 (&Key)[SECURITY_CREDENTIAL_KEY_SIZE]) {
  // The password digest followed by the fingerprint digest is the HMAC key, and the name without
  // its NUL is the message. A rename therefore changes the credential key too. Present is not
  // consulted for either digest.
  UINT8 Secret[2 * QV_SECURITY_DIGEST_SIZE];
  CopyMem(Secret, Account.Password.Digest, QV_SECURITY_DIGEST_SIZE);
  CopyMem(Secret + QV_SECURITY_DIGEST_SIZE, Account.Fingerprint.Digest, QV_SECURITY_DIGEST_SIZE);
  UINT8 Mac[SHA256_DIGEST_SIZE];
  HmacSha256(Secret, sizeof(Secret), Account.Name, StrLen(Account.Name) * sizeof(CHAR16), Mac);
  // Takes the first sizeof(Key) bytes of the MAC, so the key size must not exceed
  // SHA256_DIGEST_SIZE.
  CopyMem(Key, Mac, sizeof(Key));
  SecureZeroMem(Mac, sizeof(Mac));
  SecureZeroMem(Secret, sizeof(Secret));
}

// --- The slots -------------------------------------------------------------------------------------

const CHAR16 *Shown(const CHAR16 *Name) {
  if (Name == nullptr) return u"(null)";
  return IsOwner(Name) ? Name : u"(too long)";
}
const CHAR16 *Answer(BOOLEAN Value) { return Value ? u"TRUE" : u"FALSE"; }

// Sets the password of the account with this name and no owner, creating it when there is none. An
// existing account keeps its reference, kind and layout. *Reference is written only on success.
[[nodiscard]] EFI_STATUS SetPasswordOf(const CHAR16 *Name, const CHAR16 *Password, UINT64 *Reference) {
  UINTN Chars = PasswordChars(Password);
  if (!IsName(Name) || Name[0] == 0 || Chars == MAX_UINTN || Reference == nullptr) return EFI_INVALID_PARAMETER;
  if (FailureOf(SlotSetPassword) != 0) return FailureOf(SlotSetPassword);
  // The policy is checked before the table is touched, so a refused password creates no account.
  if (!MeetsPolicy(Password, Chars)) return EFI_SECURITY_VIOLATION;
  ACCOUNT *Account = ByName(Name, u"");
  BOOLEAN Created = Account == nullptr;
  if (Created) {
    Account = FreeAccount();
    if (Account == nullptr) return EFI_OUT_OF_RESOURCES;
    Account->InUse = TRUE;
    (void)StrCpyS(Account->Name, SECURITY_NAME_UNITS, Name);
    // The kind is settled once, from the name at creation; VerifyAdminPassword relies on it
    // afterwards.
    Account->SignInKind = StrCmp(Name, SECURITY_ADMIN_ACCOUNT) == 0 ? SECURITY_SIGN_IN_ADMIN : 1;
  }
  EFI_STATUS Status = StorePassword(*Account, Password, Chars);
  if (EFI_ERROR(Status)) {
    // Only an entry made by this call is taken back; an account that was there before keeps its
    // old password.
    if (Created) Remove(*Account);
    return Status;
  }
  *Reference = ReferenceOf(*Account);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPassword(const CHAR16 *Name, const CHAR16 *Password, UINT64 *Reference) {
  EFI_STATUS Status = SetPasswordOf(Name, Password, Reference);
  TraceFormat("Security", u"SetPassword %s -> 0x%lX", Shown(Name), Status);
  return Status;
}

// The old password must match before anything is removed or replaced. An unknown reference answers
// EFI_NOT_FOUND even when the scenario sets a failure for the slot.
[[nodiscard]] EFI_STATUS ChangePasswordOf(UINT64 Reference, const CHAR16 *Old, const CHAR16 *New) {
  UINTN OldChars = PasswordChars(Old);
  UINTN NewChars = PasswordChars(New);
  if (OldChars == MAX_UINTN || NewChars == MAX_UINTN) return EFI_INVALID_PARAMETER;
  ACCOUNT *Account = ByReference(Reference);
  if (Account == nullptr) return EFI_NOT_FOUND;
  if (FailureOf(SlotChangePassword) != 0) return FailureOf(SlotChangePassword);
  if (!PasswordMatches(*Account, Old, OldChars)) return EFI_ACCESS_DENIED;
  // An empty new password removes the account's password, and with it the account.
  if (NewChars == 0) {
    Remove(*Account);
    return EFI_SUCCESS;
  }
  // An empty password never gets here, so the policy has no say over a removal.
  if (!MeetsPolicy(New, NewChars)) return EFI_SECURITY_VIOLATION;
  return StorePassword(*Account, New, NewChars);
}

// Kind goes into the record and has no effect on the result.
EFI_STATUS EFIAPI ChangePassword(UINT64 Reference, UINT32 Kind, const CHAR16 *Old, const CHAR16 *New) {
  EFI_STATUS Status = ChangePasswordOf(Reference, Old, New);
  TraceFormat("Security", u"ChangePassword 0x%lX %u -> 0x%lX", Reference, Kind, Status);
  return Status;
}

// Removes the whole account, fingerprint included, without asking for its password. The slot
// returns no status, so an unknown reference and a configured failure both come back as FALSE.
BOOLEAN EFIAPI ClearPassword(UINT64 Reference) {
  ACCOUNT *Account = ByReference(Reference);
  BOOLEAN Cleared = Account != nullptr && FailureOf(SlotClearPassword) == 0;
  if (Cleared) Remove(*Account);
  TraceFormat("Security", u"ClearPassword 0x%lX -> %s", Reference, Answer(Cleared));
  return Cleared;
}

// A typed password (Flag 0) is checked against the password, a sample (Flag 1, user kind) against
// the enrolled fingerprint. A match signs the account in.
BOOLEAN VerifyOf(SLOT Slot, UINT64 Reference, UINT32 Kind, UINT32 Flag, const VOID *Secret, UINTN Size) {
  // Secret must not be null even for an empty password, which is a valid pointer with Size 0.
  if (Secret == nullptr || Flag > 1 || !IsSecretSize(Flag, Size)) return FALSE;
  if (Kind != SECURITY_VERIFY_BUILT_IN && Kind != SECURITY_VERIFY_USER) return FALSE;
  // Of the four pairs of kind and flag, three go on: a password with either kind, and a sample
  // with the user kind.
  if (Flag == 1 && Kind != SECURITY_VERIFY_USER) return FALSE;
  ACCOUNT *Account = ByReference(Reference);
  // This slot can only answer TRUE or FALSE, so a configured failure status of any value becomes
  // FALSE.
  if (Account == nullptr || FailureOf(Slot) != 0) return FALSE;
  // Being the right password is not enough for the admin slot: the account must be an admin
  // account as well.
  if (Slot == SlotVerifyAdminPassword && !IsAdmin(*Account)) return FALSE;
  const CREDENTIAL &Credential = Flag == 1 ? Account->Fingerprint : Account->Password;
  if (!Matches(Credential, Account->Iterations, Secret, Size)) return FALSE;
  // Reached only on a match, so a failed attempt leaves an earlier sign-in in place.
  SignIn(*Account);
  return TRUE;
}

BOOLEAN EFIAPI VerifyPassword(UINT64 Reference, UINT32 Kind, UINT32 Flag, const VOID *Password, UINTN Size) {
  BOOLEAN Correct = VerifyOf(SlotVerifyPassword, Reference, Kind, Flag, Password, Size);
  TraceFormat("Security", u"VerifyPassword 0x%lX %u %u -> %s", Reference, Kind, Flag, Answer(Correct));
  return Correct;
}

BOOLEAN EFIAPI VerifyAdminPassword(UINT64 Reference, UINT32 Kind, UINT32 Flag, const VOID *Password, UINTN Size) {
  BOOLEAN Correct = VerifyOf(SlotVerifyAdminPassword, Reference, Kind, Flag, Password, Size);
  TraceFormat("Security", u"VerifyAdminPassword 0x%lX %u %u -> %s", Reference, Kind, Flag, Answer(Correct));
  return Correct;
}

// Returns the configured status, which is success when none is set, and changes no state.
// CheckPasswordAccess and ApplySecurityChanges work the same way.
EFI_STATUS EFIAPI BeginAdminAuthentication() {
  EFI_STATUS Status = FailureOf(SlotBeginAdminAuthentication);
  TraceFormat("Security", u"BeginAdminAuthentication -> 0x%lX", Status);
  return Status;
}

EFI_STATUS EFIAPI Reserved6() {
  TraceFormat("Security", u"Slot6 -> 0x%lX", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Reserved8() {
  TraceFormat("Security", u"Slot8 -> 0x%lX", EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

BOOLEAN Selects(const CHAR16 *Pattern, const CHAR16 *Value) {
  return StrCmp(Pattern, SECURITY_MATCH_ALL) == 0 || StrCmp(Pattern, Value) == 0;
}

// Records may be null while *Size is below what the matches need (the size query).
[[nodiscard]] EFI_STATUS GetPasswordRecordOf(const CHAR16 *Name, const CHAR16 *Owner, UINTN *Size,
                                             SECURITY_PASSWORD_RECORD *Records, UINT64 *Count) {
  if (!IsName(Name) || !IsOwner(Owner) || Size == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  if (FailureOf(SlotGetPasswordRecord) != 0) return FailureOf(SlotGetPasswordRecord);
  // The matches are counted before anything is written, so the caller gets all of them or none.
  // The second loop must apply the same test as this one, or it would write more records than the
  // size check allowed for.
  UINTN Found = 0;
  for (const ACCOUNT &Account : mAccounts)
    Found += Account.InUse && Selects(Name, Account.Name) && Selects(Owner, Account.Owner) ? 1 : 0;
  if (Found == 0) {
    *Count = 0;
    return EFI_NOT_FOUND;
  }
  // With three matches and room for two, *Size becomes three records and *Count is left as it was.
  // A caller asks again with that size.
  if (*Size < Found * kRecordSize) {
    *Size = Found * kRecordSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested only once the size is enough, so that a size query may pass null.
  if (Records == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 *Out = reinterpret_cast<UINT8 *>(Records);
  for (const ACCOUNT &Account : mAccounts) {
    if (!Account.InUse || !Selects(Name, Account.Name) || !Selects(Owner, Account.Owner)) continue;
    WriteRecord(Account, reinterpret_cast<SECURITY_PASSWORD_RECORD *>(Out));
    Out += kRecordSize;
  }
  *Size = Found * kRecordSize;
  *Count = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPasswordRecord(const CHAR16 *Name, const CHAR16 *Owner, UINTN *Size,
                                    SECURITY_PASSWORD_RECORD *Records, UINT64 *Count) {
  EFI_STATUS Status = GetPasswordRecordOf(Name, Owner, Size, Records, Count);
  // *Count is read only after success; on failure it may be null or never written.
  UINT64 Shown64 = !EFI_ERROR(Status) ? *Count : 0;
  // Read after the call, so a size query is recorded with the size it was told to bring.
  UINTN SizeShown = Size != nullptr ? *Size : 0;
  TraceFormat("Security", u"GetPasswordRecord %s %s -> 0x%lX, size %lu, count %lu", Shown(Name), Shown(Owner), Status,
              SizeShown, Shown64);
  return Status;
}

[[nodiscard]] EFI_STATUS GetSignInRecordOf(UINTN *Size, SECURITY_PASSWORD_RECORD *Record) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  if (FailureOf(SlotGetSignInRecord) != 0) return FailureOf(SlotGetSignInRecord);
  // Answered before the size is looked at, so a size query also learns that nobody is signed in.
  if (!mSignedIn) return EFI_NOT_FOUND;
  if (*Size < kRecordSize) {
    *Size = kRecordSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // Hands out the copy made at sign-in and does not look the account up again.
  CopyMem(Record, &mSignIn, kRecordSize);
  *Size = kRecordSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSignInRecord(UINTN *Size, SECURITY_PASSWORD_RECORD *Record) {
  EFI_STATUS Status = GetSignInRecordOf(Size, Record);
  if (!EFI_ERROR(Status)) {
    TraceFormat("Security", u"GetSignInRecord -> 0x%lX, %s kind %u", Status, mSignIn.Name, mSignIn.SignInKind);
  } else {
    TraceFormat("Security", u"GetSignInRecord -> 0x%lX", Status);
  }
  return Status;
}

// Key must be given even when only the size is asked for, unlike the record slots, which accept
// null then. On success there is one key, so *Keys is 1.
[[nodiscard]] EFI_STATUS GetCredentialKeyOf(UINT64 Reference, UINTN *Size, UINT8 *Key, UINT64 *Keys) {
  if (Size == nullptr || Key == nullptr || Keys == nullptr) return EFI_INVALID_PARAMETER;
  ACCOUNT *Account = ByReference(Reference);
  if (Account == nullptr) return EFI_NOT_FOUND;
  if (FailureOf(SlotGetCredentialKey) != 0) return FailureOf(SlotGetCredentialKey);
  if (*Size < SECURITY_CREDENTIAL_KEY_SIZE) {
    *Size = SECURITY_CREDENTIAL_KEY_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 Derived[SECURITY_CREDENTIAL_KEY_SIZE];
  CredentialKey(*Account, Derived);
  CopyMem(Key, Derived, sizeof(Derived));
  SecureZeroMem(Derived, sizeof(Derived));
  *Size = SECURITY_CREDENTIAL_KEY_SIZE;
  *Keys = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCredentialKey(UINT64 Reference, UINTN *Size, UINT8 *Key, UINT64 *Keys) {
  EFI_STATUS Status = GetCredentialKeyOf(Reference, Size, Key, Keys);
  TraceFormat("Security", u"GetCredentialKey 0x%lX -> 0x%lX", Reference, Status);
  return Status;
}

// The caller proves itself with the account's credential key, as GetCredentialKey hands it out.
// Key carries no size and must hold SECURITY_CREDENTIAL_KEY_SIZE bytes.
[[nodiscard]] EFI_STATUS GetCredentialKindsOf(UINT64 Reference, const UINT8 *Key, UINTN *Size, UINT32 *Kinds,
                                              UINT64 *Count) {
  if (Key == nullptr || Size == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  ACCOUNT *Account = ByReference(Reference);
  if (Account == nullptr) return EFI_NOT_FOUND;
  if (FailureOf(SlotGetCredentialKinds) != 0) return FailureOf(SlotGetCredentialKinds);
  UINT8 Expected[SECURITY_CREDENTIAL_KEY_SIZE];
  CredentialKey(*Account, Expected);
  // The key is derived anew for the comparison, so one fetched before a password change or a
  // rename is refused here.
  BOOLEAN KeyRight = ConstantTimeEqual(Expected, Key, sizeof(Expected));
  SecureZeroMem(Expected, sizeof(Expected));
  if (!KeyRight) return EFI_ACCESS_DENIED;
  // One place for each kind that can be added below; a further kind needs a larger array. The
  // password comes first when both are present.
  UINT32 Found[2];
  UINTN Number = 0;
  if (Account->Password.Present) Found[Number++] = SECURITY_CREDENTIAL_PASSWORD;
  if (Account->Fingerprint.Present) Found[Number++] = SECURITY_CREDENTIAL_FINGERPRINT;
  UINTN Needed = Number * sizeof(UINT32);
  // An account with both credentials needs 8 bytes, with one 4. With none, Needed is 0 and the
  // call succeeds with *Count 0, even if Kinds is null.
  if (Needed != 0 && (Kinds == nullptr || *Size < Needed)) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Needed != 0) CopyMem(Kinds, Found, Needed);
  *Size = Needed;
  *Count = Number;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetCredentialKinds(UINT64 Reference, const UINT8 *Key, UINTN *Size, UINT32 *Kinds, UINT64 *Count) {
  EFI_STATUS Status = GetCredentialKindsOf(Reference, Key, Size, Kinds, Count);
  TraceFormat("Security", u"GetCredentialKinds 0x%lX -> 0x%lX", Reference, Status);
  return Status;
}

// The account takes NewName; one that already has that name (and the same owner) gives way, as a
// pending power-on password becomes the power-on password.
[[nodiscard]] EFI_STATUS RenameOf(UINT64 Reference, const CHAR16 *NewName) {
  if (!IsName(NewName) || NewName[0] == 0) return EFI_INVALID_PARAMETER;
  ACCOUNT *Account = ByReference(Reference);
  if (Account == nullptr) return EFI_NOT_FOUND;
  if (FailureOf(SlotRenamePasswordRecord) != 0) return FailureOf(SlotRenamePasswordRecord);
  // Looked up under the account's own owner, so the same name under another owner is left alone.
  ACCOUNT *Existing = ByName(NewName, Account->Owner);
  // Without the second test, renaming an account to the name it already has would remove it.
  // Removing the other one first keeps each pair of name and owner unique; the renamed account
  // keeps its reference.
  if (Existing != nullptr && Existing != Account) Remove(*Existing);
  (void)StrCpyS(Account->Name, SECURITY_NAME_UNITS, NewName);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RenamePasswordRecord(UINT64 Reference, const CHAR16 *NewName) {
  EFI_STATUS Status = RenameOf(Reference, NewName);
  TraceFormat("Security", u"RenamePasswordRecord 0x%lX %s -> 0x%lX", Reference, Shown(NewName), Status);
  return Status;
}

EFI_STATUS EFIAPI CheckPasswordAccess() {
  EFI_STATUS Status = FailureOf(SlotCheckPasswordAccess);
  TraceFormat("Security", u"CheckPasswordAccess -> 0x%lX", Status);
  return Status;
}

EFI_STATUS EFIAPI ApplySecurityChanges(UINT8 Value) {
  EFI_STATUS Status = FailureOf(SlotApplySecurityChanges);
  TraceFormat("Security", u"ApplySecurityChanges %u -> 0x%lX", (UINT32)Value, Status);
  return Status;
}

// The first account whose enrolled fingerprint one of the templates is.
[[nodiscard]] EFI_STATUS IdentifyOf(const VOID *Templates, UINTN Size, UINT64 *Reference) {
  // The buffer must hold a whole number of templates, at least one, so the loop below never reads
  // a partial one.
  if (Templates == nullptr || Reference == nullptr || Size == 0 || Size % SECURITY_FINGERPRINT_TEMPLATE_SIZE != 0 ||
      Size > QV_SECURITY_MAX_SAMPLE_SIZE)
    return EFI_INVALID_PARAMETER;
  if (FailureOf(SlotIdentifyCredential) != 0) return FailureOf(SlotIdentifyCredential);
  const UINT8 *Template = static_cast<const UINT8 *>(Templates);
  // Templates are the outer loop, so their order outranks the table's. If the first template
  // matches entry 5 and the second entry 0, the answer is entry 5, reference 0x105. Each enrolled
  // account costs one full derivation per template.
  for (UINTN At = 0; At < Size; At += SECURITY_FINGERPRINT_TEMPLATE_SIZE) {
    for (const ACCOUNT &Account : mAccounts) {
      if (!Account.InUse ||
          !Matches(Account.Fingerprint, Account.Iterations, Template + At, SECURITY_FINGERPRINT_TEMPLATE_SIZE))
        continue;
      *Reference = ReferenceOf(Account);
      // Identifying does not sign the account in; that takes a successful verify call.
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Kind and Flag are only recorded; the search uses the templates alone.
EFI_STATUS EFIAPI IdentifyCredential(UINT32 Kind, UINT32 Flag, const VOID *Templates, UINTN TemplatesSize,
                                     UINT64 *Reference) {
  EFI_STATUS Status = IdentifyOf(Templates, TemplatesSize, Reference);
  // On failure *Reference may be null or unset, so 0 is recorded, which refers to no account.
  UINT64 Found = !EFI_ERROR(Status) ? *Reference : 0;
  TraceFormat("Security", u"IdentifyCredential %u %u, %lu bytes -> 0x%lX, 0x%lX", Kind, Flag, TemplatesSize, Status,
              Found);
  return Status;
}

// Filled by position: a caller reaches each function by its place in the table, so an entry must
// not be moved or left out.
SECURITY_SETTINGS_PROTOCOL mSecuritySettings = {SetPassword,
                                                ChangePassword,
                                                ClearPassword,
                                                VerifyPassword,
                                                VerifyAdminPassword,
                                                BeginAdminAuthentication,
                                                Reserved6,
                                                GetPasswordRecord,
                                                Reserved8,
                                                GetSignInRecord,
                                                GetCredentialKey,
                                                GetCredentialKinds,
                                                RenamePasswordRecord,
                                                CheckPasswordAccess,
                                                ApplySecurityChanges,
                                                IdentifyCredential};

} // namespace

// The accounts of the configuration are loaded when the service is installed, and the configured
// sign-in looked up among them.
VOID *SecuritySettingsInterface() {
  // Clearing the table first means that a repeated call starts from the configuration again,
  // without accounts or changes from before.
  for (ACCOUNT &Account : mAccounts)
    Remove(Account);
  mSignedIn = FALSE;
  // Configured accounts keep their order, so the first one gets reference 0x100 and the next
  // 0x101.
  for (UINTN Index = 0; Index < Settings().AccountCount; ++Index)
    Load(mAccounts[Index], Settings().Accounts[Index]);
  // Null means that nobody is signed in at the start. The name alone is compared, so among
  // accounts with different owners the first in the table is taken; a name that is not found
  // leaves nobody signed in.
  if (Settings().SignedIn != nullptr) {
    for (const ACCOUNT &Account : mAccounts) {
      if (!Account.InUse || StrCmp(Account.Name, Settings().SignedIn) != 0) continue;
      SignIn(Account);
      break;
    }
  }
  return &mSecuritySettings;
}
