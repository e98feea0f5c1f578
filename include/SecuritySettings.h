// The platform's security settings service: it keeps the accounts and their passwords (and enrolled
// fingerprints), checks what the user types and knows who has signed in during this boot. No driver
// of ours stores, hashes or compares a password itself. Slots count function pointers from 0;
// callers count on that order.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN SECURITY_NAME_UNITS = 21;  // an account name and its terminator
constexpr UINTN SECURITY_OWNER_UNITS = 65; // an owner and its terminator

// What the service says about one account. Callers zero-fill it before asking and read only these
// fields; several records returned together lie back to back, 188 bytes apart.
#pragma pack(push, 1)
struct SECURITY_PASSWORD_RECORD {
  UINT64 Reference; // handed back to the verify, change, clear and rename functions
  CHAR16 Name[SECURITY_NAME_UNITS];
  CHAR16 Owner[SECURITY_OWNER_UNITS]; // empty for the built-in accounts
  UINT32 SignInKind;                  // in a sign-in record: SECURITY_SIGN_IN_ADMIN = an administrator
  UINT32 KeyboardLayout;              // of a user account
};
#pragma pack(pop)
static_assert(sizeof(SECURITY_PASSWORD_RECORD) == 188);
static_assert(offsetof(SECURITY_PASSWORD_RECORD, Name) == 8);
static_assert(offsetof(SECURITY_PASSWORD_RECORD, Owner) == 50);
static_assert(offsetof(SECURITY_PASSWORD_RECORD, SignInKind) == 180);
static_assert(offsetof(SECURITY_PASSWORD_RECORD, KeyboardLayout) == 184);

// The built-in account names.
inline constexpr CHAR16 SECURITY_ADMIN_ACCOUNT[] = u"AdminPW";
inline constexpr CHAR16 SECURITY_POWER_ON_ACCOUNT[] = u"PowerOnPW";
inline constexpr CHAR16 SECURITY_PENDING_POWER_ON_ACCOUNT[] = u"PendingPowerOnPW";
// As a name or owner of GetPasswordRecord: every account.
inline constexpr CHAR16 SECURITY_MATCH_ALL[] = u"*";

constexpr UINT32 SECURITY_SIGN_IN_ADMIN = 2;
// The kind argument of VerifyPassword: the built-in accounts, or user accounts and fingerprint samples.
constexpr UINT32 SECURITY_VERIFY_BUILT_IN = 1;
constexpr UINT32 SECURITY_VERIFY_USER = 6;
// Credential kinds of an account.
constexpr UINT32 SECURITY_CREDENTIAL_PASSWORD = 0;
constexpr UINT32 SECURITY_CREDENTIAL_FINGERPRINT = 1;
constexpr UINTN SECURITY_CREDENTIAL_KEY_SIZE = 16;
constexpr UINTN SECURITY_FINGERPRINT_TEMPLATE_SIZE = 128;

// Passwords travel as UTF-16 text: NUL-terminated where no size is passed, else with their size in
// bytes (characters x 2, terminator not counted). Callers zero-fill their copies before freeing.
struct SECURITY_SETTINGS_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xdc6fb3a7, 0x45c9, 0x6444, {0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b}};
  // 0: EFI_SUCCESS stored (*Reference the account's); EFI_SECURITY_VIOLATION the policy refuses it.
  EFI_STATUS(EFIAPI *SetPassword)(const CHAR16 *Name, const CHAR16 *Password, UINT64 *Reference);
  // 1: EFI_SUCCESS changed (an empty New removes the password); EFI_SECURITY_VIOLATION the policy
  // refuses New; EFI_ACCESS_DENIED Old is wrong.
  EFI_STATUS(EFIAPI *ChangePassword)(UINT64 Reference, UINT32 Kind, const CHAR16 *Old, const CHAR16 *New);
  // 2: TRUE cleared.
  BOOLEAN(EFIAPI *ClearPassword)(UINT64 Reference);
  // 3: TRUE when Password (Size bytes) is the account's password or, for SECURITY_VERIFY_USER, one of
  // its enrolled fingerprint samples. Flag is 0 for a typed password, 1 for a sample.
  BOOLEAN(EFIAPI *VerifyPassword)(UINT64 Reference, UINT32 Kind, UINT32 Flag, const VOID *Password, UINTN Size);
  // 4: as VerifyPassword, for an administrator account only.
  BOOLEAN(EFIAPI *VerifyAdminPassword)(UINT64 Reference, UINT32 Kind, UINT32 Flag, const VOID *Password, UINTN Size);
  // 5: before an administrator prompt when a non-administrator has signed in; result ignored.
  EFI_STATUS(EFIAPI *BeginAdminAuthentication)();
  // 6: EFI_UNSUPPORTED.
  EFI_STATUS(EFIAPI *Reserved6)();
  // 7: the accounts matching Name and Owner ("*" matches all) into Records. EFI_SUCCESS with *Count
  // records written; EFI_NOT_FOUND none matches; EFI_BUFFER_TOO_SMALL *Size set to the size needed.
  EFI_STATUS(EFIAPI *GetPasswordRecord)
  (const CHAR16 *Name, const CHAR16 *Owner, UINTN *Size, SECURITY_PASSWORD_RECORD *Records, UINT64 *Count);
  // 8: EFI_UNSUPPORTED.
  EFI_STATUS(EFIAPI *Reserved8)();
  // 9: EFI_SUCCESS with the record of who signed in during this boot; EFI_NOT_FOUND nobody has.
  EFI_STATUS(EFIAPI *GetSignInRecord)(UINTN *Size, SECURITY_PASSWORD_RECORD *Record);
  // 10: the account's 16-byte credential key; *Keys is 1 on the way in and out.
  EFI_STATUS(EFIAPI *GetCredentialKey)(UINT64 Reference, UINTN *Size, UINT8 *Key, UINT64 *Keys);
  // 11: the account's credential kinds; EFI_BUFFER_TOO_SMALL with *Size when Kinds is null or short.
  EFI_STATUS(EFIAPI *GetCredentialKinds)(UINT64 Reference, const UINT8 *Key, UINTN *Size, UINT32 *Kinds, UINT64 *Count);
  // 12: the account gets NewName.
  EFI_STATUS(EFIAPI *RenamePasswordRecord)(UINT64 Reference, const CHAR16 *NewName);
  // 13: EFI_SUCCESS (or EFI_ALREADY_STARTED) a password change may go ahead now.
  EFI_STATUS(EFIAPI *CheckPasswordAccess)();
  // 14: after a change attempt; Value is the caller's pending commit value.
  EFI_STATUS(EFIAPI *ApplySecurityChanges)(UINT8 Value);
  // 15: the account one of whose enrolled fingerprints matches a template of TemplatesSize bytes
  // (template count x SECURITY_FINGERPRINT_TEMPLATE_SIZE).
  EFI_STATUS(EFIAPI *IdentifyCredential)
  (UINT32 Kind, UINT32 Flag, const VOID *Templates, UINTN TemplatesSize, UINT64 *Reference);
};
static_assert(sizeof(SECURITY_SETTINGS_PROTOCOL) == 0x80);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, SetPassword) == 0x00);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, ChangePassword) == 0x08);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, ClearPassword) == 0x10);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, VerifyPassword) == 0x18);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, VerifyAdminPassword) == 0x20);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, BeginAdminAuthentication) == 0x28);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, Reserved6) == 0x30);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, GetPasswordRecord) == 0x38);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, Reserved8) == 0x40);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, GetSignInRecord) == 0x48);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, GetCredentialKey) == 0x50);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, GetCredentialKinds) == 0x58);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, RenamePasswordRecord) == 0x60);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, CheckPasswordAccess) == 0x68);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, ApplySecurityChanges) == 0x70);
static_assert(offsetof(SECURITY_SETTINGS_PROTOCOL, IdentifyCredential) == 0x78);
