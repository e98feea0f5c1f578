// The security settings stand-in in both images: verification of typed passwords and samples
// against the digests qvsim put in the record, the account records and their "*" matching, size
// queries, the change flows, per-slot failures, bad arguments, and that no fixture password is in
// the record or in any event.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SecuritySettings.h"
#include "SecurityStandInFixture.h"
#include "services/ServicesConfig.h"

namespace qv::host::test {
namespace {

using qvsim::SecurityAccount;
using qvsim::SecuritySettingsService;
using qvsim::ServicesTable;

// The fixture passwords are plain ASCII, which the leak test needs in order to narrow them one
// character at a time. In bytes, without terminators, they are 24, 10 and 14 long.
const char16_t kAdminPassword[] = u"Adm1n-secret";
const char16_t kPowerOnPassword[] = u"p0wer";
const char16_t kUserPassword[] = u"hunter2";

// Fills a template with a pattern fixed by Seed, so the same seed gives the same sample on every
// call. Two different seeds differ in every byte, because their offset stays constant modulo 256.
std::vector<uint8_t> Sample(uint8_t Seed) {
  std::vector<uint8_t> Bytes(SECURITY_FINGERPRINT_TEMPLATE_SIZE);
  // The sum wraps at 256. Sample(1) starts 1, 8, 15; as 7 is odd, no value comes back within 256
  // bytes.
  for (size_t Index = 0; Index < Bytes.size(); ++Index)
    Bytes[Index] = static_cast<uint8_t>(Seed + Index * 7);
  return Bytes;
}

// The order here matters: the star matches are expected in it, and the section test takes the
// account at index 3 to be bob. The first two accounts have an empty owner, which is how a lookup
// with owner "" finds them and not alice or bob.
SecuritySettingsService Accounts() {
  SecuritySettingsService S;
  S.Stage = QvStageEntry;
  // This has to stay above 0, since the parser refuses a record with an iteration count of 0.
  S.Iterations = 50;
  S.Accounts.push_back({u"AdminPW", u"", kAdminPassword, std::nullopt, 2, 0, 50});
  S.Accounts.push_back({u"PowerOnPW", u"", kPowerOnPassword, std::nullopt, 1, 0, 40});
  S.Accounts.push_back({u"alice", u"Alice Example", kUserPassword, Sample(1), 1, 7, 30});
  // bob has a fingerprint sample and no password. The section test relies on that: a digest byte
  // set in his section contradicts the missing password.
  S.Accounts.push_back({u"bob", u"Bob Example", std::nullopt, Sample(2), 1, 3, 30});
  return S;
}

size_t Chars(const char16_t *Text) { return std::char_traits<char16_t>::length(Text); }
// Sizes passed to the protocol are in bytes and leave the terminator out, so u"p0wer" gives 10
// although its array takes 12.
UINTN Bytes(const char16_t *Text) { return Chars(Text) * sizeof(char16_t); }

// Each test calls Start first, then looks accounts up with Ref and passes the reference it gets to
// the other slots. References are always read back through the protocol, never written down as
// numbers.
class SecurityStandInTest : public StandInFixture {
protected:
  // Returns void because the fatal ASSERT macros can only be used in such a function. A test that
  // needs other settings changes a copy of Accounts() and passes it in.
  void Start(SecuritySettingsService Security = Accounts()) {
    ServicesTable S;
    S.SecuritySettings = std::move(Security);
    ASSERT_EQ(Boot(S, 7), EFI_SUCCESS);
    Security_ = Find<SECURITY_SETTINGS_PROTOCOL>();
    ASSERT_NE(Security_, nullptr);
  }

  // The record of the one account Name (empty owner unless given), or a zero record.
  SECURITY_PASSWORD_RECORD RecordOf(const char16_t *Name, const char16_t *Owner = u"") {
    // Zeroed first, so a lookup that fails hands back reference 0, which no slot accepts as an
    // account.
    SECURITY_PASSWORD_RECORD Record = {};
    UINTN Size = sizeof(Record);
    UINT64 Count = 0;
    // These are EXPECTs because a function that returns a value cannot use ASSERT. Count must be
    // 1, so Name and Owner together have to pick out a single account.
    EXPECT_EQ(Security_->GetPasswordRecord(Name, Owner, &Size, &Record, &Count), EFI_SUCCESS);
    EXPECT_EQ(Count, 1u);
    return Record;
  }
  // The default owner matches ownerless accounts only. For alice and bob the caller gives the full
  // owner or "*".
  UINT64 Ref(const char16_t *Name, const char16_t *Owner = u"") { return RecordOf(Name, Owner).Reference; }

  // Passes flag 0, which marks the secret as a typed password; fingerprint samples go with flag 1
  // and call VerifyPassword directly.
  BOOLEAN Verify(UINT64 Reference, const char16_t *Password, UINT32 Kind = SECURITY_VERIFY_BUILT_IN) {
    return Security_->VerifyPassword(Reference, Kind, 0, Password, Bytes(Password));
  }

  // Null until Start has found the protocol in the booted image.
  SECURITY_SETTINGS_PROTOCOL *Security_ = nullptr;
};

TEST_P(SecurityStandInTest, VerifiesTypedPasswordsAgainstTheStoredDigests) {
  Start();
  UINT64 Admin = Ref(u"AdminPW");
  UINT64 PowerOn = Ref(u"PowerOnPW");
  UINT64 Alice = Ref(u"alice", u"Alice Example");
  // Each refused row departs from an accepted one in a single respect, so its FALSE has one cause.
  // The oversized row claims more bytes than the array holds, so the size has to be refused before
  // the password is read. The null row keeps 10, the true size of the power-on password, so that
  // only the pointer is wrong.
  const struct {
    const char *What;
    UINT64 Reference;
    UINT32 Kind, Flag;
    const void *Secret;
    UINTN Size;
    BOOLEAN Expected;
  } kCases[] = {
      {"admin, right", Admin, 1, 0, kAdminPassword, Bytes(kAdminPassword), TRUE},
      {"admin, wrong", Admin, 1, 0, kPowerOnPassword, Bytes(kPowerOnPassword), FALSE},
      {"admin, one character short", Admin, 1, 0, kAdminPassword, Bytes(kAdminPassword) - 2, FALSE},
      {"power-on, right", PowerOn, 1, 0, kPowerOnPassword, Bytes(kPowerOnPassword), TRUE},
      {"user kind, right", Alice, 6, 0, kUserPassword, Bytes(kUserPassword), TRUE},
      {"empty", PowerOn, 1, 0, kPowerOnPassword, 0, FALSE},
      {"odd size", PowerOn, 1, 0, kPowerOnPassword, Bytes(kPowerOnPassword) - 1, FALSE},
      {"oversized", PowerOn, 1, 0, kPowerOnPassword, 2 * QV_SECURITY_MAX_PASSWORD_CHARS + 2, FALSE},
      {"null password", PowerOn, 1, 0, nullptr, 10, FALSE},
      {"unknown reference", 0, 1, 0, kPowerOnPassword, Bytes(kPowerOnPassword), FALSE},
      {"unknown kind", PowerOn, 2, 0, kPowerOnPassword, Bytes(kPowerOnPassword), FALSE},
      {"flag 2", PowerOn, 1, 2, kPowerOnPassword, Bytes(kPowerOnPassword), FALSE},
  };
  for (const auto &Case : kCases)
    EXPECT_EQ(Security_->VerifyPassword(Case.Reference, Case.Kind, Case.Flag, Case.Secret, Case.Size), Case.Expected)
        << Case.What;
  // The administrator check takes administrator accounts only.
  EXPECT_TRUE(Security_->VerifyAdminPassword(Admin, 1, 0, kAdminPassword, Bytes(kAdminPassword)));
  // The password is the right one for this account, so the refusal comes from the account's
  // sign-in kind, which is 1 and not the administrator's 2.
  EXPECT_FALSE(Security_->VerifyAdminPassword(PowerOn, 1, 0, kPowerOnPassword, Bytes(kPowerOnPassword)));
}

TEST_P(SecurityStandInTest, AVerifiedAccountIsTheSignInRecord) {
  Start();
  SECURITY_PASSWORD_RECORD Record = {};
  UINTN Size = sizeof(Record);
  // The buffer is large enough and nobody has signed in yet, so this is the answer for no record,
  // not for a bad size.
  EXPECT_EQ(Security_->GetSignInRecord(&Size, &Record), EFI_NOT_FOUND);
  ASSERT_TRUE(Verify(Ref(u"alice", u"Alice Example"), kUserPassword, SECURITY_VERIFY_USER));
  // A size that is too small comes back as the size needed, so the next call succeeds without
  // setting Size again.
  Size = 10;
  EXPECT_EQ(Security_->GetSignInRecord(&Size, &Record), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(Record));
  EXPECT_EQ(Security_->GetSignInRecord(&Size, &Record), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Record.Name), u"alice");
  EXPECT_EQ(Record.SignInKind, 1u);
  // A second successful verification replaces the signed-in account: alice's record gives way to
  // the administrator's.
  ASSERT_TRUE(Verify(Ref(u"AdminPW"), kAdminPassword));
  EXPECT_EQ(Security_->GetSignInRecord(&Size, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.SignInKind, SECURITY_SIGN_IN_ADMIN);
  EXPECT_EQ(Security_->GetSignInRecord(nullptr, &Record), EFI_INVALID_PARAMETER);
}

TEST_P(SecurityStandInTest, TheConfiguredSignInHoldsFromTheStart) {
  SecuritySettingsService S = Accounts();
  // Names one of the configured accounts. No password is verified in this test, so the record
  // below can only come from the configuration.
  S.SignedIn = u"AdminPW";
  Start(S);
  SECURITY_PASSWORD_RECORD Record = {};
  UINTN Size = sizeof(Record);
  ASSERT_EQ(Security_->GetSignInRecord(&Size, &Record), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Record.Name), u"AdminPW");
  EXPECT_EQ(Record.SignInKind, SECURITY_SIGN_IN_ADMIN);
}

TEST_P(SecurityStandInTest, PasswordRecordsMatchByNameAndOwnerWithStar) {
  Start();
  // "*" matches any name or owner, while an empty owner matches only accounts that have none. So
  // alice with owner "" finds nothing, though alice with "*" does. The names are listed in the
  // order Accounts() adds them.
  const struct {
    const char16_t *Name, *Owner;
    std::vector<std::u16string> Names;
  } kCases[] = {
      {u"*", u"*", {u"AdminPW", u"PowerOnPW", u"alice", u"bob"}},
      {u"*", u"", {u"AdminPW", u"PowerOnPW"}},
      {u"PowerOnPW", u"", {u"PowerOnPW"}},
      {u"alice", u"*", {u"alice"}},
      {u"alice", u"", {}},
      {u"PendingPowerOnPW", u"", {}},
  };
  for (const auto &Case : kCases) {
    UINTN Size = 0;
    // Starts at a value no case expects, so the 0 checked below shows that the call wrote Count
    // even when it found nothing.
    UINT64 Count = 99;
    EFI_STATUS Status = Security_->GetPasswordRecord(Case.Name, Case.Owner, &Size, nullptr, &Count);
    if (Case.Names.empty()) {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
      EXPECT_EQ(Count, 0u);
      continue;
    }
    ASSERT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    // A size query reports the room for all matches together: two ownerless accounts need 376
    // bytes and all four need 752.
    ASSERT_EQ(Size, Case.Names.size() * 188);
    std::vector<uint8_t> Buffer(Size + 188, 0xEE); // one record's room too many
    // Goes in as the room offered and comes back as the bytes used. For all four accounts that is
    // 940 in and 752 out.
    UINTN Given = Buffer.size();
    ASSERT_EQ(Security_->GetPasswordRecord(Case.Name, Case.Owner, &Given,
                                           reinterpret_cast<SECURITY_PASSWORD_RECORD *>(Buffer.data()), &Count),
              EFI_SUCCESS);
    EXPECT_EQ(Given, Size);
    ASSERT_EQ(Count, Case.Names.size());
    for (size_t Index = 0; Index < Case.Names.size(); ++Index) {
      SECURITY_PASSWORD_RECORD Record;
      // Copied out instead of read in place: records follow each other every 188 bytes, which is
      // not a multiple of 8, so every second one would be misaligned for its 64-bit fields.
      std::memcpy(&Record, Buffer.data() + Index * 188, sizeof(Record));
      EXPECT_EQ(std::u16string(Record.Name), Case.Names[Index]);
      EXPECT_NE(Record.Reference, 0u);
    }
    EXPECT_EQ(Buffer[Size], 0xEE) << "nothing past the records";
  }
  // Owner "*" stands in for the full owner. The values checked next are the owner text and the
  // layout 7 that Accounts() gives alice.
  SECURITY_PASSWORD_RECORD Alice = RecordOf(u"alice", u"*");
  EXPECT_EQ(std::u16string(Alice.Owner), u"Alice Example");
  EXPECT_EQ(Alice.KeyboardLayout, 7u);
}

// Names over 21 units (20 characters and the terminator), owners over 65, and null pointers.
TEST_P(SecurityStandInTest, BadArgumentsAreInvalidParameters) {
  Start();
  // One character over the longest name that is allowed; Longest below sits exactly on the limit.
  const std::u16string Long(21, u'n');
  const std::u16string Longest(20, u'n');
  const std::u16string LongOwner(65, u'o');
  const std::u16string LongPassword(QV_SECURITY_MAX_PASSWORD_CHARS + 1, u'p');
  SECURITY_PASSWORD_RECORD Record;
  UINTN Size = sizeof(Record);
  UINT64 Count = 0;
  UINT64 Reference = 0;
  UINT64 PowerOn = Ref(u"PowerOnPW");
  EXPECT_EQ(Security_->GetPasswordRecord(Long.c_str(), u"", &Size, &Record, &Count), EFI_INVALID_PARAMETER);
  // Twenty characters pass the argument check, so the call goes on to search and finds no such
  // account. This pins the limit from its valid side.
  EXPECT_EQ(Security_->GetPasswordRecord(Longest.c_str(), u"", &Size, &Record, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(Security_->GetPasswordRecord(u"*", LongOwner.c_str(), &Size, &Record, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->GetPasswordRecord(nullptr, u"", &Size, &Record, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->GetPasswordRecord(u"*", nullptr, &Size, &Record, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->GetPasswordRecord(u"*", u"", nullptr, &Record, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->GetPasswordRecord(u"*", u"", &Size, &Record, nullptr), EFI_INVALID_PARAMETER);
  // Room for all four accounts, so the missing buffer is the only thing wrong. A null buffer with
  // too small a size is an ordinary size query and gets EFI_BUFFER_TOO_SMALL instead.
  Size = 4 * 188;
  EXPECT_EQ(Security_->GetPasswordRecord(u"*", u"*", &Size, nullptr, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->SetPassword(Long.c_str(), u"abcd1", &Reference), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->SetPassword(u"", u"abcd1", &Reference), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->SetPassword(u"x", nullptr, &Reference), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->SetPassword(u"x", LongPassword.c_str(), &Reference), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->SetPassword(u"x", u"abcd1", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->ChangePassword(PowerOn, 1, nullptr, u"new1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->ChangePassword(PowerOn, 1, kPowerOnPassword, LongPassword.c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->RenamePasswordRecord(PowerOn, Long.c_str()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->RenamePasswordRecord(PowerOn, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->IdentifyCredential(6, 1, nullptr, 128, &Reference), EFI_INVALID_PARAMETER);
  // 100 bytes do not make up whole templates. Record only serves as readable memory of at least
  // that size.
  EXPECT_EQ(Security_->IdentifyCredential(6, 1, &Record, 100, &Reference), EFI_INVALID_PARAMETER);
  UINT8 Key[16];
  EXPECT_EQ(Security_->GetCredentialKey(PowerOn, nullptr, Key, &Count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Security_->GetCredentialKinds(PowerOn, nullptr, &Size, nullptr, &Count), EFI_INVALID_PARAMETER);
  // Reference 0 belongs to no account. The slot returns a BOOLEAN, so a bad argument can only show
  // as FALSE.
  EXPECT_EQ(Security_->ClearPassword(0), FALSE);
  EXPECT_TRUE(Verify(PowerOn, kPowerOnPassword)) << "the account is as it was";
}

TEST_P(SecurityStandInTest, SetChangeClearAndRenameKeepOnlyWhatThePolicyAllows) {
  SecuritySettingsService S = Accounts();
  // Two rules, at least four characters and at least one digit, which the refused passwords below
  // break one at a time.
  S.MinChars = 4;
  S.RequireDigit = true;
  Start(S);
  UINT64 Reference = 0;
  // Accounts() has no account of this name, so SetPassword creates it. The password "abc1" is
  // exactly at the minimum length and has its digit.
  EXPECT_EQ(Security_->SetPassword(u"PendingPowerOnPW", u"abc1", &Reference), EFI_SUCCESS);
  EXPECT_EQ(Reference, Ref(u"PendingPowerOnPW"));
  EXPECT_TRUE(Verify(Reference, u"abc1"));
  // Three characters with a digit breaks only the length rule; "abcdef" on the next line is long
  // enough and breaks only the digit rule.
  EXPECT_EQ(Security_->SetPassword(u"AdminPW", u"ab1", &Reference), EFI_SECURITY_VIOLATION) << "too short";
  EXPECT_EQ(Security_->SetPassword(u"AdminPW", u"abcdef", &Reference), EFI_SECURITY_VIOLATION) << "no digit";
  UINT64 PowerOn = Ref(u"PowerOnPW");
  // The new password "next1" satisfies the policy, so the refusal is for the wrong old one.
  EXPECT_EQ(Security_->ChangePassword(PowerOn, 1, u"wrong", u"next1"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Security_->ChangePassword(PowerOn, 1, kPowerOnPassword, u"nodigit"), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Security_->ChangePassword(PowerOn, 1, kPowerOnPassword, u"next1"), EFI_SUCCESS);
  // The reference taken before the change still names the account; only the password behind it is
  // new.
  EXPECT_FALSE(Verify(PowerOn, kPowerOnPassword));
  EXPECT_TRUE(Verify(PowerOn, u"next1"));

  // The pending password becomes the power-on password, which gives way.
  UINT64 Pending = Ref(u"PendingPowerOnPW");
  ASSERT_EQ(Security_->RenamePasswordRecord(Pending, u"PowerOnPW"), EFI_SUCCESS);
  // Ref also checks that a single account has the name, so this shows that the old power-on
  // account is gone and that the renamed one kept its reference.
  EXPECT_EQ(Ref(u"PowerOnPW"), Pending);
  EXPECT_TRUE(Verify(Pending, u"abc1"));
  UINTN Size = 0;
  UINT64 Count = 0;
  // A size query on a name that no longer exists reports EFI_NOT_FOUND, not a needed size of 0.
  EXPECT_EQ(Security_->GetPasswordRecord(u"PendingPowerOnPW", u"", &Size, nullptr, &Count), EFI_NOT_FOUND);

  // An empty new password removes it; so does ClearPassword.
  ASSERT_EQ(Security_->ChangePassword(Pending, 1, u"abc1", u""), EFI_SUCCESS);
  // The empty password went through although the policy asks for four characters: removal is not
  // held to the rules for new passwords.
  EXPECT_EQ(Security_->GetPasswordRecord(u"PowerOnPW", u"", &Size, nullptr, &Count), EFI_NOT_FOUND);
  UINT64 Admin = Ref(u"AdminPW");
  EXPECT_TRUE(Security_->ClearPassword(Admin));
  // The first call removed the account, so its reference no longer names anything and a second
  // removal fails.
  EXPECT_FALSE(Security_->ClearPassword(Admin));
  EXPECT_FALSE(Verify(Admin, kAdminPassword));
}

TEST_P(SecurityStandInTest, CredentialKindsAndFingerprints) {
  Start();
  UINT64 Alice = Ref(u"alice", u"*");
  UINT64 Bob = Ref(u"bob", u"*");
  UINT8 Key[16] = {};
  // Half the 16 bytes a key takes, so the first call fails and writes the needed size back for the
  // second.
  UINTN Size = 8;
  UINT64 Keys = 1;
  ASSERT_EQ(Security_->GetCredentialKey(Alice, &Size, Key, &Keys), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, 16u);
  ASSERT_EQ(Security_->GetCredentialKey(Alice, &Size, Key, &Keys), EFI_SUCCESS);
  UINT64 Count = 0;
  Size = 0;
  ASSERT_EQ(Security_->GetCredentialKinds(Alice, Key, &Size, nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  // Two kinds of four bytes each, since alice has both a password and a sample.
  ASSERT_EQ(Size, 8u);
  UINT32 Kinds[2] = {};
  ASSERT_EQ(Security_->GetCredentialKinds(Alice, Key, &Size, Kinds, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Kinds[0], SECURITY_CREDENTIAL_PASSWORD);
  EXPECT_EQ(Kinds[1], SECURITY_CREDENTIAL_FINGERPRINT);
  // A key opens the kinds of the account it was fetched for and no other.
  EXPECT_EQ(Security_->GetCredentialKinds(Bob, Key, &Size, Kinds, &Count), EFI_ACCESS_DENIED) << "alice's key";

  // Identification among templates (the second one is bob's), then verification of the sample.
  std::vector<uint8_t> Templates = Sample(9);
  std::vector<uint8_t> BobSample = Sample(2);
  // Puts bob's sample behind one that belongs to no account, so identification has to go past the
  // first template to find him.
  Templates.insert(Templates.end(), BobSample.begin(), BobSample.end());
  UINT64 Found = 0;
  ASSERT_EQ(Security_->IdentifyCredential(6, 1, Templates.data(), Templates.size(), &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Bob);
  // With 128 bytes only the first template is offered, and it matches nobody.
  EXPECT_EQ(Security_->IdentifyCredential(6, 1, Templates.data(), 128, &Found), EFI_NOT_FOUND);
  EXPECT_TRUE(Security_->VerifyPassword(Bob, 6, 1, BobSample.data(), BobSample.size()));
  // alice has a sample of her own, so this fails on the comparison and not for want of a
  // fingerprint.
  EXPECT_FALSE(Security_->VerifyPassword(Alice, 6, 1, BobSample.data(), BobSample.size()));
  EXPECT_FALSE(Security_->VerifyPassword(Bob, 1, 1, BobSample.data(), BobSample.size())) << "samples are user kind";
}

// A configured failure replaces the slot's work: its status, or FALSE for a BOOLEAN slot. Slots 6
// and 8 exist and are unsupported.
TEST_P(SecurityStandInTest, PerSlotFailuresAndTheUnsupportedSlots) {
  SecuritySettingsService S = Accounts();
  // The index is the slot number. Slots that are not listed keep working, as ApplySecurityChanges
  // and BeginAdminAuthentication show below.
  S.Failures[3] = EFI_DEVICE_ERROR;
  S.Failures[7] = EFI_NOT_READY;
  S.Failures[13] = EFI_ALREADY_STARTED;
  S.Failures[2] = EFI_ACCESS_DENIED;
  Start(S);
  SECURITY_PASSWORD_RECORD Record;
  UINTN Size = sizeof(Record);
  UINT64 Count = 0;
  // The account exists and the buffer fits, so the status can only be the configured one.
  EXPECT_EQ(Security_->GetPasswordRecord(u"PowerOnPW", u"", &Size, &Record, &Count), EFI_NOT_READY);
  EXPECT_EQ(Security_->CheckPasswordAccess(), EFI_ALREADY_STARTED);
  EXPECT_EQ(Security_->ApplySecurityChanges(1), EFI_SUCCESS);
  EXPECT_EQ(Security_->BeginAdminAuthentication(), EFI_SUCCESS);
  EXPECT_EQ(Security_->Reserved6(), EFI_UNSUPPORTED);
  EXPECT_EQ(Security_->Reserved8(), EFI_UNSUPPORTED);
  // The references are still good for the slots that work.
  UINT64 Reference = 0;
  // The reference is taken from SetPassword because Ref would go through GetPasswordRecord, which
  // is set to fail in this test.
  ASSERT_EQ(Security_->SetPassword(u"x", u"abcd", &Reference), EFI_SUCCESS);
  // The password is correct, so FALSE is the configured failure; the status behind it cannot be
  // seen through a BOOLEAN.
  EXPECT_FALSE(Verify(Reference, u"abcd"));
  EXPECT_FALSE(Security_->ClearPassword(Reference));
  // Succeeds only if the account is still there with its password "abcd", so the failed
  // ClearPassword above removed nothing.
  EXPECT_EQ(Security_->ChangePassword(Reference, 1, u"abcd", u"efgh"), EFI_SUCCESS);
}

// The record carries digests only, and each call's event names its arguments but no secret.
TEST_P(SecurityStandInTest, NoFixturePasswordInTheRecordOrTheEvents) {
  Start();
  UINT64 Reference = 0;
  ASSERT_EQ(Security_->SetPassword(u"x", u"Typed-1", &Reference), EFI_SUCCESS);
  EXPECT_TRUE(Verify(Reference, u"Typed-1"));
  EXPECT_TRUE(Verify(Ref(u"AdminPW"), kAdminPassword));
  EXPECT_EQ(Security_->ChangePassword(Reference, 1, u"Typed-1", u"Typed-2"), EFI_SUCCESS);
  // The three passwords the record was built from, plus the two that are only ever typed into the
  // running image.
  std::vector<std::u16string> Secrets = {kAdminPassword, kPowerOnPassword, kUserPassword, u"Typed-1", u"Typed-2"};
  for (const std::u16string &Secret : Secrets) {
    std::string Utf8(Secret.begin(), Secret.end()); // ASCII fixtures
    // Looks for a raw run of bytes anywhere in the record, whatever field or alignment it falls
    // on.
    auto In = [&](const std::vector<uint8_t> &Bytes, const void *Needle, size_t Size) {
      return std::search(Bytes.begin(), Bytes.end(), static_cast<const uint8_t *>(Needle),
                         static_cast<const uint8_t *>(Needle) + Size) != Bytes.end();
    };
    // Record and C come from the base fixture. The terminator is left out of the search, so a
    // password stored without one would be found as well.
    EXPECT_FALSE(In(Record, Secret.data(), Secret.size() * 2)) << Utf8 << " as UTF-16 in the record";
    EXPECT_FALSE(In(Record, Utf8.data(), Utf8.size())) << Utf8 << " as UTF-8 in the record";
    for (const BootEventRecord &E : C->Events)
      EXPECT_EQ(E.Detail.find(Utf8), std::string::npos) << E.Name << " " << E.Detail;
  }
  // ChangePassword was the last call made. Its event gives the reference in upper-case hex, the
  // kind and the status, so a reference of 0x1A would read "ChangePassword 0x1A 1 -> 0x0".
  EXPECT_EQ(
      LastDetail("Security"), "ChangePassword 0x" + [&] {
        char Text[32];
        std::snprintf(Text, sizeof(Text), "%llX", static_cast<unsigned long long>(Reference));
        return std::string(Text);
      }() + " 1 -> 0x0");
}

// The salts come from the seed when one is given, else fresh for every record.
TEST(SecurityRecord, SaltsAreFreshUnlessSeeded) {
  ServicesTable S;
  S.SecuritySettings = Accounts();
  EXPECT_NE(qvsim::ServicesRecord(S), qvsim::ServicesRecord(S));
  // Whole records are compared, so with a given seed nothing else in the record may vary from one
  // build to the next either.
  EXPECT_EQ(qvsim::ServicesRecord(S, 3), qvsim::ServicesRecord(S, 3));
  EXPECT_NE(qvsim::ServicesRecord(S, 3), qvsim::ServicesRecord(S, 4));
}

// The parser refuses security sections that are out of range.
TEST(SecurityRecord, BrokenSecuritySectionsAreRefused) {
  ServicesTable S;
  S.SecuritySettings = Accounts();
  S.SecuritySettings->SignedIn = u"bob";
  // Adds the crypto section that the last two cases break.
  S.PlatformCrypto = qvsim::PlatformCryptoService{QvStageEntry, QV_CRYPTO_SLOT_VERIFY};
  const std::vector<uint8_t> Good = qvsim::ServicesRecord(S, 1);
  QV_SERVICES_SETTINGS Settings;
  // The unbroken record has to parse, or the refusals below would prove nothing about the byte
  // each case changes.
  ASSERT_EQ(ParseServicesConfig(Good.data(), Good.size(), &Settings), EFI_SUCCESS);
  ASSERT_EQ(Settings.Security.AccountCount, 4u);
  EXPECT_EQ(std::u16string(Settings.Security.SignedIn), u"bob");
  EXPECT_EQ(Settings.Security.CryptoNullSlots, QV_CRYPTO_SLOT_VERIFY);
  EXPECT_TRUE(Settings.Security.Seeded);

  // Each section's offset in the record, found by walking it.
  auto SectionAt = [&](uint16_t Type, size_t Nth) {
    // Sections start right behind the header here because this table has no feature or question
    // rows, which would otherwise lie in between.
    size_t At = sizeof(QV_SERVICES_CONFIG);
    for (size_t Seen = 0; At < Good.size();) {
      QV_SERVICES_SECTION Header;
      std::memcpy(&Header, Good.data() + At, sizeof(Header));
      // Seen goes up only on a section of the wanted type, because the left side of the && is
      // tested first. The offset returned is that of the section's contents, past its header.
      if (Header.Type == Type && Seen++ == Nth) return At + sizeof(Header);
      // Size counts the section header too, so adding it leads straight to the next header.
      At += Header.Size;
    }
    ADD_FAILURE() << "no section " << Type;
    return size_t(0);
  };
  const size_t Security = SectionAt(QvSectionSecurity, 0);
  // Account sections follow the order of Accounts(), which makes index 3 bob.
  const size_t Bob = SectionAt(QvSectionSecurityAccount, 3);
  const size_t Crypto = SectionAt(QvSectionCrypto, 0);
  // Each case changes one byte of the good record, at an offset taken from the structures. The
  // name lengths of 21 and 0 lie just outside the allowed 1 to 20.
  const struct {
    const char *What;
    size_t Offset;
    uint8_t Value;
  } kCases[] = {
      {"iterations 0", Security + offsetof(QV_SERVICES_SECURITY, Iterations), 0},
      {"maximum above the longest password", Security + offsetof(QV_SERVICES_SECURITY, MaxChars), 65},
      {"signed-in flag 2", Security + offsetof(QV_SERVICES_SECURITY, SignedIn), 2},
      {"a password digest without the password", Bob + offsetof(QV_SERVICES_SECURITY_ACCOUNT, Digest), 1},
      {"name of 21 characters", Bob + offsetof(QV_SERVICES_SECURITY_ACCOUNT, NameChars), 21},
      {"name without characters", Bob + offsetof(QV_SERVICES_SECURITY_ACCOUNT, NameChars), 0},
      {"fingerprint flag 2", Bob + offsetof(QV_SERVICES_SECURITY_ACCOUNT, HasFingerprint), 2},
      {"an unknown crypto slot", Crypto + offsetof(QV_SERVICES_CRYPTO, NullSlots), 1},
      {"seeded flag 2", Crypto + offsetof(QV_SERVICES_CRYPTO, Seeded), 2},
  };
  for (const auto &Case : kCases) {
    std::vector<uint8_t> Bytes = Good;
    Bytes[Case.Offset] = Case.Value;
    // Iterations is four bytes wide, so all of them are cleared to make the value 0. The offset is
    // tested as well because the case of a name without characters also writes 0, and there one
    // byte is enough.
    if (Case.Value == 0 && Case.Offset == Security + offsetof(QV_SERVICES_SECURITY, Iterations))
      std::memset(Bytes.data() + Case.Offset, 0, 4);
    EXPECT_EQ(ParseServicesConfig(Bytes.data(), Bytes.size(), &Settings), EFI_COMPROMISED_DATA) << Case.What;
  }
}

// Parameterised tests run only once they are instantiated. The two SecurityRecord tests boot no
// image, so they are plain tests and run once.
QV_INSTANTIATE_STAND_IN_IMAGES(SecurityStandInTest);

} // namespace
} // namespace qv::host::test
