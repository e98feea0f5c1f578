// `security_settings` and `platform_crypto` of `[services]`: the accounts (with the fixture
// passwords, which only the record builder reads, to hash them), the policy, the sign-in, the slots
// that fail, and the crypto slots that are NULL.
#include "ScenarioParts.h"
#include "ValueText.h"
#include "runtime/HostText.h"

namespace qv::host::qvsim {
namespace {

// Fills the security settings and crypto values from the keys that follow `stage`.
// SecuritySettingsRest reads the accounts before `signed_in`, because that name is checked against
// them. `policy` and `fail` are tables of their own and reject their own unknown keys, while
// leftover keys of the outer table are left to the caller. Both slot tables map a name to a
// number, but the security numbers are subscripts of Failures and the crypto ones are flags ORed
// into NullSlots.
struct NamedSlot {
  const char *Name;
  uint64_t Value;
};

// The values must match the subscripts that readers of Failures use. 6 and 8 have no row, so
// `fail` cannot set them.
const NamedSlot kSecuritySlots[] = {
    {"set_password", 0},
    {"change_password", 1},
    {"clear_password", 2},
    {"verify_password", 3},
    {"verify_admin_password", 4},
    {"begin_admin_authentication", 5},
    {"get_password_record", 7},
    {"get_sign_in_record", 9},
    {"get_credential_key", 10},
    {"get_credential_kinds", 11},
    {"rename_password_record", 12},
    {"check_password_access", 13},
    {"apply_security_changes", 14},
    {"identify_credential", 15},
};

const NamedSlot kCryptoSlots[] = {
    {"verify", QV_CRYPTO_SLOT_VERIFY},
    {"hash", QV_CRYPTO_SLOT_HASH},
    {"register_module", QV_CRYPTO_SLOT_REGISTER},
    {"fill_random", QV_CRYPTO_SLOT_FILL},
};

// The limit applies to the UTF-16 length, not to the UTF-8 bytes of the scenario: "é" takes two
// bytes there but counts as one here.
std::u16string BoundedText(ScenarioFields &Fields, std::string_view Key, const std::string &Text, size_t MaxChars) {
  std::u16string Wide = Utf16FromUtf8(Text);
  if (Wide.size() > MaxChars) Fields.Fail(Key, "longer than " + std::to_string(MaxChars) + " characters");
  return Wide;
}

// A missing key takes Default, but an explicit 0 is an error and does not fall back to it.
uint32_t Iterations(ScenarioFields &Fields, uint32_t Default) {
  auto Value = Fields.OptNumber("iterations", QV_SECURITY_MAX_ITERATIONS);
  if (Value && *Value == 0) Fields.Fail("iterations", "at least 1");
  return Value ? static_cast<uint32_t>(*Value) : Default;
}

SecurityAccount AccountFields(ScenarioFields &Fields) {
  SecurityAccount Account;
  Account.Name = BoundedText(Fields, "name", Fields.String("name"), QV_SECURITY_MAX_NAME_CHARS);
  Account.Owner = BoundedText(Fields, "owner", Fields.OptString("owner").value_or(""), QV_SECURITY_MAX_OWNER_CHARS);
  if (auto Password = Fields.OptString("password")) {
    Account.Password = BoundedText(Fields, "password", *Password, QV_SECURITY_MAX_PASSWORD_CHARS);
    if (Account.Password->empty()) Fields.Fail("password", "empty; leave the key out for an account without one");
  }
  if (auto Hex = Fields.OptString("fingerprint")) {
    // Bad hex leaves the optional empty, so the one check below covers unreadable, empty and
    // oversized samples.
    Account.Fingerprint = ParseHex(*Hex);
    if (!Account.Fingerprint || Account.Fingerprint->empty() ||
        Account.Fingerprint->size() > QV_SECURITY_MAX_SAMPLE_SIZE)
      Fields.Fail("fingerprint", "expected 1 to " + std::to_string(QV_SECURITY_MAX_SAMPLE_SIZE) + " bytes in hex");
  }
  // The default kind hangs on an exact match of the name: "AdminPW" gives 2, while "adminpw" gives
  // 1. An explicit `kind` overrides both.
  uint32_t DefaultKind = Account.Name == u"AdminPW" ? 2 : 1;
  Account.SignInKind = static_cast<uint32_t>(Fields.OptNumber("kind", UINT32_MAX).value_or(DefaultKind));
  Account.KeyboardLayout = static_cast<uint32_t>(Fields.OptNumber("keyboard_layout", UINT32_MAX).value_or(0));
  // The fallback is the constant, not the service's own `iterations`: a value set beside
  // `accounts` does not carry over to the accounts.
  Account.Iterations = Iterations(Fields, QV_SECURITY_DEFAULT_ITERATIONS);
  return Account;
}

void PolicyFields(ScenarioFields &Fields, SecuritySettingsService &Value) {
  const toml::table *Table = Fields.OptTable("policy");
  // Without the table, the policy members keep the defaults of the type. An empty table is
  // different: it sets them to the fallbacks below.
  if (Table == nullptr) return;
  ScenarioFields Policy(*Table, Fields.KeyPath("policy"));
  Value.MinChars = static_cast<uint16_t>(Policy.OptNumber("min_length", QV_SECURITY_MAX_PASSWORD_CHARS).value_or(1));
  Value.MaxChars = static_cast<uint16_t>(
      Policy.OptNumber("max_length", QV_SECURITY_MAX_PASSWORD_CHARS).value_or(QV_SECURITY_MAX_PASSWORD_CHARS));
  // Compared after the fallbacks are in, so `max_length = 0` alone fails, since the minimum is
  // then 1. Equal limits pass.
  if (Value.MinChars > Value.MaxChars) Policy.Fail("min_length", "above max_length");
  Value.RequireDigit = Policy.OptBool("require_digit").value_or(false);
  Value.RequireLetter = Policy.OptBool("require_letter").value_or(false);
  Policy.RejectUnknown();
}

// `fail = { verify_password = "EFI_DEVICE_ERROR", ... }`: the status each named slot returns instead
// (a BOOLEAN slot answers FALSE).
void FailFields(ScenarioFields &Fields, SecuritySettingsService &Value) {
  const toml::table *Table = Fields.OptTable("fail");
  if (Table == nullptr) return;
  ScenarioFields Fail(*Table, Fields.KeyPath("fail"));
  // Walks the known slots and not the keys given, so a misspelt slot name stays unread and
  // RejectUnknown reports it.
  for (const NamedSlot &Slot : kSecuritySlots) {
    if (!Fail.Has(Slot.Name)) continue;
    Value.Failures[Slot.Value] = StatusField(Fail, Slot.Name);
    if (Value.Failures[Slot.Value] == 0) Fail.Fail(Slot.Name, "a failing status (EFI_SUCCESS is the slot's own)");
  }
  Fail.RejectUnknown();
}

} // namespace

void SecuritySettingsRest(ScenarioFields &Fields, SecuritySettingsService &Value) {
  Value.Iterations = Iterations(Fields, QV_SECURITY_DEFAULT_ITERATIONS);
  Value.Accounts = Entries<SecurityAccount>(Fields, "accounts", AccountFields);
  if (Value.Accounts.size() > QV_SECURITY_MAX_ACCOUNTS)
    Fields.Fail("accounts", "at most " + std::to_string(QV_SECURITY_MAX_ACCOUNTS));
  PolicyFields(Fields, Value);
  FailFields(Fields, Value);
  if (auto Name = Fields.OptString("signed_in")) {
    Value.SignedIn = Utf16FromUtf8(*Name);
    bool Known = false;
    // The names are compared exactly, case included, so an empty account list refuses whatever
    // name is given.
    for (const SecurityAccount &Account : Value.Accounts)
      Known |= Account.Name == *Value.SignedIn;
    if (!Known) Fields.Fail("signed_in", "'" + *Name + "' is none of the accounts");
  }
}

void PlatformCryptoRest(ScenarioFields &Fields, PlatformCryptoService &Value) {
  for (const std::string &Name : Fields.OptStringList("null_slots").value_or(std::vector<std::string>{})) {
    const NamedSlot *Found = nullptr;
    for (const NamedSlot &Slot : kCryptoSlots) {
      if (Name == Slot.Name) Found = &Slot;
    }
    if (Found == nullptr)
      Fields.Fail("null_slots", "'" + Name + "' is not verify, hash, register_module or fill_random");
    // ORing the flags makes the order of names irrelevant and a repeated name harmless.
    Value.NullSlots |= Found->Value;
  }
}

} // namespace qv::host::qvsim
