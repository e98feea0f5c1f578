/*
 * Serialises a table of service settings into one byte record: a fixed header, the feature and
 * question rows it counts, then typed sections padded to 8 bytes. MergeServices lays a boot's
 * settings over the scenario's. ServicesRecord fills the header for one boot index and passes the
 * growing byte vector from one appender to the next. OvmfServicesRecord reuses that result and
 * appends further sections. The total size lives in the header but is known only at the end, so it
 * is patched in last, and again after anything more is appended.
 */
#include "ServicesRecord.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "kit/Sha256.h"

namespace qv::host::qvsim {
namespace {

// Swaps the whole optional, so nothing inside the old value survives: a boot that gives a service
// one answer does not inherit the scenario's other answers. An empty Replacement leaves Value as
// it was.
template <class T> void Replace(std::optional<T> &Value, const std::optional<T> &Replacement) {
  if (Replacement) Value = Replacement;
}

// An absent service becomes QvStageNever, so the header needs no separate presence flag.
template <class T> QV_SERVICE_STAGE StageOf(const std::optional<T> &Value) {
  return Value ? Value->Stage : QvStageNever;
}
// For services whose whole setting is a stage. Overload resolution prefers this non-template
// function; the template would look for a Stage member inside the stage itself.
QV_SERVICE_STAGE StageOf(const std::optional<QV_SERVICE_STAGE> &Value) { return Value.value_or(QvStageNever); }

// Stages are stored by item index, so the order of the pairs does not matter.
void PutStages(const ServicesTable &S, QV_SERVICES_CONFIG &Header) {
  const std::pair<QV_SERVICE_ITEM, QV_SERVICE_STAGE> Stages[] = {
      {QvServiceFeatureQuery, StageOf(S.FeatureQuery)},
      {QvServiceSetupCallbackDispatch, StageOf(S.SetupDispatch)},
      {QvServiceBootDevicePolicy, StageOf(S.BootDevicePolicy)},
      {QvServiceFastBootQuery, StageOf(S.FastBootQuery)},
      {QvServiceSystemInfoString, StageOf(S.SystemInfoString)},
      {QvServiceLegacySupport, StageOf(S.LegacySupport)},
      {QvServiceNoVariableList, StageOf(S.NoVariableList)},
      {QvServiceFullBootMarker, StageOf(S.FullBootMarker)},
      {QvServiceStartTrigger, StageOf(S.StartTrigger)},
      {QvServiceFormBuildTrigger, StageOf(S.FormBuildTrigger)},
      {QvServiceFormRefreshTrigger, StageOf(S.FormRefreshTrigger)},
      {QvServiceBootDeviceFilter, StageOf(S.BootDeviceFilter)},
      {QvServiceDeviceNames, StageOf(S.DeviceNames)},
      {QvServiceSecuritySettings, StageOf(S.SecuritySettings)},
      {QvServicePlatformCrypto, StageOf(S.PlatformCrypto)},
      {QvServiceVariableArch, StageOf(S.VariableArch)},
      {QvServiceBootPhaseSignal, StageOf(S.BootPhaseSignal)},
      {QvServiceEncryptedVolume, StageOf(S.EncryptedVolume)},
      {QvServicePostBootHook, StageOf(S.PostBootHook)},
      {QvServiceNetworkReady, StageOf(S.NetworkReady)},
  };
  // A new service item without a pair here stops the build. The check compares counts only, so
  // each item must still be listed exactly once.
  static_assert(std::size(Stages) == QvServiceItemCount);
  for (const auto &[Item, Stage] : Stages)
    Header.Stage[Item] = Stage;
}

// A setting given per boot: boot N (from 1) takes the Nth value, later boots the last; Default for
// none given.
template <class T> T ForBoot(const std::vector<T> &Values, uint32_t BootIndex, T Default) {
  // With two values, boot 1 takes index 0, boot 2 takes index 1, and boot 3 is clamped to index 1.
  // Boot 0 is handled apart because the unsigned subtraction would wrap and select the last value.
  if (Values.empty()) return Default;
  return Values[std::min<size_t>(BootIndex == 0 ? 0 : BootIndex - 1, Values.size() - 1)];
}

// Fills the header's answers, resolving those given as lists for this boot. Where a service is
// absent a default is written, and the stage from PutStages is then QvStageNever.
void PutAnswers(const ServicesTable &S, uint32_t BootIndex, QV_SERVICES_CONFIG &Header) {
  Header.StartTriggerCount = static_cast<uint8_t>(S.StartTrigger ? S.StartTrigger->Count : 1);
  Header.FeatureDefault = S.FeatureQuery && ForBoot(S.FeatureQuery->Answer, BootIndex, false) ? 1 : 0;
  Header.SetupDefaultStatus = S.SetupDispatch ? S.SetupDispatch->Status : 0;
  // An empty answer list and an absent service both end in the same value-initialised answer.
  FastBootAnswer FastBoot = S.FastBootQuery ? ForBoot(S.FastBootQuery->Answers, BootIndex, {}) : FastBootAnswer{};
  Header.FastBootMode = FastBoot.Mode;
  Header.FastBootValue = FastBoot.Value;
  Header.FastBootFailStatus = S.FastBootQuery ? S.FastBootQuery->FailStatus : 0;
  Header.ReservedDescriptionsOn = S.BootDevicePolicy && S.BootDevicePolicy->ReservedDescriptions ? 1 : 0;
}

// Copies the object's memory as it stands, padding and host byte order included, so Row must be a
// trivially copyable type laid out as the record's reader expects.
template <class Row> void Append(std::vector<uint8_t> &Bytes, const Row &Value) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Row));
}

// One section: its header, the fixed fields, each text with its terminator, the path, and zeros up
// to a multiple of 8.
template <class Fields>
void AppendSection(std::vector<uint8_t> &Bytes, QV_SERVICES_SECTION_TYPE Type, const Fields &Fixed,
                   const std::vector<const std::u16string *> &Texts, const std::vector<uint8_t> &Path) {
  // Kept as an offset, not a pointer, because each append may reallocate the vector.
  size_t Start = Bytes.size();
  // The size is not known yet; a zero holds its place until the end of the function.
  Append(Bytes, QV_SERVICES_SECTION{Type, 0, 0});
  Append(Bytes, Fixed);
  for (const std::u16string *Text : Texts) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(Text->c_str());
    // The extra unit is the terminator that c_str() guarantees. A text of 4 units takes 10 bytes,
    // while the count in the fixed fields stays 4.
    Bytes.insert(Bytes.end(), Raw, Raw + (Text->size() + 1) * sizeof(char16_t));
  }
  Bytes.insert(Bytes.end(), Path.begin(), Path.end());
  // Rounds the length of the whole vector, not of the section, so the next section starts on a
  // multiple of 8: 61 bytes grow to 64, and 64 stay 64.
  Bytes.resize((Bytes.size() + 7) / 8 * 8, 0);
  // Measured after the padding, so a section's start plus its size is the start of the next one.
  uint32_t Size = static_cast<uint32_t>(Bytes.size() - Start);
  std::memcpy(Bytes.data() + Start + offsetof(QV_SERVICES_SECTION, Size), &Size, sizeof(Size));
}

// Writes one section per rule in list order. The path size is stored in the fixed fields because
// the section size also covers the padding and cannot tell where the path ends.
void AppendFilterRules(std::vector<uint8_t> &Bytes, const std::optional<BootDeviceFilterService> &Filter) {
  if (!Filter) return;
  for (const FilterRule &Rule : Filter->Rules) {
    QV_SERVICES_FILTER_RULE Fixed{Rule.Answer, Rule.Match, 0, static_cast<uint32_t>(Rule.Path.size()), Rule.Status};
    AppendSection(Bytes, QvSectionFilterRule, Fixed, {}, Rule.Path);
  }
}

void AppendDeviceNames(std::vector<uint8_t> &Bytes, const std::optional<DeviceNamesService> &Names) {
  if (!Names) return;
  for (const DeviceNameEntry &Entry : Names->Names) {
    // The name count excludes the terminator that AppendSection writes, so the path begins one
    // unit after the counted characters.
    QV_SERVICES_DEVICE_NAME Fixed{Entry.Form, 0, static_cast<uint16_t>(Entry.Name.size()),
                                  static_cast<uint32_t>(Entry.Path.size())};
    AppendSection(Bytes, QvSectionDeviceName, Fixed, {&Entry.Name}, Entry.Path);
  }
}

// Presence has three states. The optional is tested before its value, so an unset one leaves the
// choice to the machine and is not taken for absent.
QV_POLICY_PRESENCE PresenceOf(const PolicyNode &Node) {
  if (!Node.Present) return QvPresenceByMachine;
  return *Node.Present ? QvPresencePresent : QvPresenceAbsent;
}

void AppendPolicy(std::vector<uint8_t> &Bytes, const std::optional<BootDevicePolicyService> &Policy) {
  if (!Policy) return;
  for (const PolicyNode &Node : Policy->Nodes) {
    // Without a display name the node's own name is written twice. Both branches refer to strings
    // inside Policy, so the address passed to AppendSection below stays valid.
    const std::u16string &Display = Node.DisplayName ? *Node.DisplayName : Node.Name;
    QV_SERVICES_POLICY_NODE Fixed{};
    Fixed.Key = Node.Key;
    Fixed.SortKey = Node.SortKey;
    Fixed.Instance = Node.Instance;
    Fixed.ClassMask = Node.ClassMask;
    Fixed.Enabled = Node.Enabled ? 1 : 0;
    Fixed.Presence = PresenceOf(Node);
    Fixed.NameChars = static_cast<uint16_t>(Node.Name.size());
    Fixed.DisplayNameChars = static_cast<uint16_t>(Display.size());
    Fixed.PathSize = static_cast<uint32_t>(Node.Path.size());
    // The texts go in the order name, display name, path, which the two character counts and the
    // path size need to be split apart again.
    AppendSection(Bytes, QvSectionPolicyNode, Fixed, {&Node.Name, &Display}, Node.Path);
  }
  // A list that is given but empty writes no section here, yet PutAnswers still sets
  // ReservedDescriptionsOn for it, which keeps it distinct from a list not given.
  for (const std::u16string &Text : Policy->ReservedDescriptions.value_or(std::vector<std::u16string>{})) {
    QV_SERVICES_RESERVED_DESCRIPTION Fixed{static_cast<uint16_t>(Text.size()), 0, 0};
    AppendSection(Bytes, QvSectionReservedDescription, Fixed, {&Text}, {});
  }
}

EFI_PCD_TYPE PcdTypeOf(PcdType Type) {
  switch (Type) {
  case PcdType::U8:
    return EFI_PCD_TYPE_8;
  case PcdType::U16:
    return EFI_PCD_TYPE_16;
  case PcdType::U32:
    return EFI_PCD_TYPE_32;
  case PcdType::U64:
    return EFI_PCD_TYPE_64;
  case PcdType::Bool:
    return EFI_PCD_TYPE_BOOL;
  // Leaves the switch for the shared return, so the function returns a type for any value while
  // the switch itself needs no default.
  case PcdType::Pointer:
    break;
  }
  return EFI_PCD_TYPE_PTR;
}

void AppendPcds(std::vector<uint8_t> &Bytes, const std::vector<PcdToken> &Pcds) {
  for (const PcdToken &Token : Pcds) {
    QV_SERVICES_PCD_TOKEN Fixed{};
    Fixed.TokenSpace = Token.TokenSpace;
    Fixed.TokenNumber = Token.TokenNumber;
    Fixed.Type = static_cast<uint8_t>(PcdTypeOf(Token.Type));
    // Pointer tokens carry their bytes as payload, and the others carry a number in Value with
    // both sizes left at zero.
    if (Token.Type == PcdType::Pointer) {
      Fixed.Size = static_cast<uint32_t>(Token.Bytes.size());
      // The maximum is never below the current size: a MaxSize of 16 with 20 bytes given is
      // written as 20.
      Fixed.MaxSize = static_cast<uint32_t>(std::max<size_t>(Token.MaxSize, Token.Bytes.size()));
    } else {
      Fixed.Value = Token.Value;
    }
    // The path argument serves here as a raw payload, placed straight after the fixed fields.
    AppendSection(Bytes, QvSectionPcdToken, Fixed, {},
                  Token.Type == PcdType::Pointer ? Token.Bytes : std::vector<uint8_t>{});
  }
}

// Overwrites the field in place, so it can run more than once. The header must be at the very
// start of Bytes.
void PutTotalSize(std::vector<uint8_t> &Bytes) {
  uint32_t Total = static_cast<uint32_t>(Bytes.size());
  std::memcpy(Bytes.data() + offsetof(QV_SERVICES_CONFIG, TotalSize), &Total, sizeof(Total));
}

// These four services keep their stages in a section of their own instead of the header's stage
// array.
bool AnyDialogService(const ServicesTable &S) { return S.DialogService || S.UiScreen || S.ConfirmCode || S.ModeQuery; }

// The dialog services' section, present when the scenario names any of them. The confirm code's seed
// mixes the boot in, so that each boot shows other digits under one --seed.
void AppendDialogs(std::vector<uint8_t> &Bytes, const ServicesTable &S, uint32_t BootIndex, uint64_t Seed) {
  if (!AnyDialogService(S)) return;
  QV_SERVICES_DIALOGS Fixed{};
  Fixed.Stage[QvDialogService] = StageOf(S.DialogService);
  Fixed.Stage[QvDialogUiScreen] = StageOf(S.UiScreen);
  Fixed.Stage[QvDialogConfirmCode] = StageOf(S.ConfirmCode);
  Fixed.Stage[QvDialogModeQuery] = StageOf(S.ModeQuery);
  if (S.ModeQuery) Fixed.PromptsSuppressed = ForBoot(S.ModeQuery->Answers, BootIndex, false) ? 1 : 0;
  // Unsigned arithmetic wraps by definition. With seed 0, which ServicesRecord also passes when
  // there is no seed, the result is just the boot index.
  Fixed.CodeSeed = Seed * 0x9E3779B97F4A7C15ull + BootIndex;
  AppendSection(Bytes, QvSectionDialogServices, Fixed, {}, {});
}

// Salts: a stream of the seed, labelled by account and credential, or the system's generator.
class SaltSource {
public:
  explicit SaltSource(std::optional<uint64_t> Seed) : mSeed(Seed) {}
  // Under a seed each call uses up one label, so a salt depends on how many were drawn before it
  // and the calls must keep their order for a repeatable record.
  void Fill(uint8_t (&Salt)[QV_SECURITY_SALT_SIZE]) {
    if (mSeed) {
      Sha256SeededBytes(*mSeed, mLabel++, Salt, sizeof(Salt));
      return;
    }
    std::random_device Random;
    // Copies whole 4-byte words, so the salt size must be a multiple of 4 or the last copy would
    // run past the array.
    for (size_t At = 0; At < sizeof(Salt); At += 4) {
      uint32_t Word = Random();
      std::memcpy(Salt + At, &Word, 4);
    }
  }

private:
  std::optional<uint64_t> mSeed;
  uint64_t mLabel = 0x53414c54; // "SALT": apart from the crypto stand-in's labels, which count from 1
};

// Fills the salt first because the digest is computed from it. The arrays are passed by reference
// to keep their sizes, so sizeof gives the array's length and not a pointer's.
void Derive(const void *Secret, size_t Size, uint32_t Iterations, SaltSource &Salts,
            uint8_t (&Salt)[QV_SECURITY_SALT_SIZE], uint8_t (&Digest)[QV_SECURITY_DIGEST_SIZE]) {
  Salts.Fill(Salt);
  (void)Pbkdf2HmacSha256(Secret, Size, Salt, sizeof(Salt), Iterations, Digest, sizeof(Digest));
}

// A password is hashed over its UTF-16LE bytes, as the stand-in hashes what the user types.
QV_SERVICES_SECURITY_ACCOUNT AccountFixed(const SecurityAccount &Account, SaltSource &Salts) {
  QV_SERVICES_SECURITY_ACCOUNT Fixed{};
  Fixed.SignInKind = Account.SignInKind;
  Fixed.KeyboardLayout = Account.KeyboardLayout;
  Fixed.Iterations = Account.Iterations;
  Fixed.NameChars = static_cast<uint16_t>(Account.Name.size());
  Fixed.OwnerChars = static_cast<uint16_t>(Account.Owner.size());
  // An empty password still sets the flag and gets a digest; an account with none leaves flag,
  // salt and digest zero.
  if (Account.Password) {
    Fixed.HasPassword = 1;
    // The size is converted from units to bytes, without a terminator: 4 units are hashed as 8
    // bytes.
    Derive(Account.Password->data(), Account.Password->size() * sizeof(char16_t), Account.Iterations, Salts, Fixed.Salt,
           Fixed.Digest);
  }
  // Drawn after the password's salt. Under a seed, giving one account a fingerprint therefore
  // shifts the salts of the accounts after it.
  if (Account.Fingerprint) {
    Fixed.HasFingerprint = 1;
    Derive(Account.Fingerprint->data(), Account.Fingerprint->size(), Account.Iterations, Salts, Fixed.FingerprintSalt,
           Fixed.FingerprintDigest);
  }
  return Fixed;
}

void AppendSecurity(std::vector<uint8_t> &Bytes, const std::optional<SecuritySettingsService> &Security,
                    std::optional<uint64_t> Seed) {
  if (!Security) return;
  QV_SERVICES_SECURITY Fixed{};
  // Copies as many entries as Failures holds, so SlotFailure must have at least that many.
  std::copy(std::begin(Security->Failures), std::end(Security->Failures), Fixed.SlotFailure);
  Fixed.Iterations = Security->Iterations;
  Fixed.MinChars = Security->MinChars;
  Fixed.MaxChars = Security->MaxChars;
  Fixed.RequireDigit = Security->RequireDigit ? 1 : 0;
  Fixed.RequireLetter = Security->RequireLetter ? 1 : 0;
  Fixed.SelfCheck = Security->SelfCheck ? 1 : 0;
  std::vector<const std::u16string *> Texts;
  // The flag tells an empty signed-in name, which still writes a terminator, from none at all,
  // which writes no text.
  if (Security->SignedIn) {
    Fixed.SignedIn = 1;
    Fixed.SignInChars = static_cast<uint16_t>(Security->SignedIn->size());
    Texts.push_back(&*Security->SignedIn);
  }
  AppendSection(Bytes, QvSectionSecurity, Fixed, Texts, {});
  // One source serves all accounts. A new one for each would restart the labels and, under a seed,
  // give the accounts equal salts.
  SaltSource Salts(Seed);
  for (const SecurityAccount &Account : Security->Accounts)
    AppendSection(Bytes, QvSectionSecurityAccount, AccountFixed(Account, Salts), {&Account.Name, &Account.Owner}, {});
}

void AppendCrypto(std::vector<uint8_t> &Bytes, const std::optional<PlatformCryptoService> &Crypto,
                  std::optional<uint64_t> Seed) {
  // A seed alone is enough to write this section, even when the scenario does not name the crypto
  // service.
  if (!Crypto && !Seed) return;
  QV_SERVICES_CRYPTO Fixed{};
  Fixed.NullSlots = Crypto ? Crypto->NullSlots : 0;
  // Separates a seed of 0 from no seed, since both store 0 in Seed.
  Fixed.Seeded = Seed ? 1 : 0;
  Fixed.SelfCheck = Crypto && Crypto->SelfCheck ? 1 : 0;
  Fixed.Seed = Seed.value_or(0);
  AppendSection(Bytes, QvSectionCrypto, Fixed, {}, {});
}

} // namespace

// Works on a copy, so the scenario's table can be merged afresh for each boot. A service added to
// the table needs its own line here, or a boot's setting for it is ignored.
ServicesTable MergeServices(const ServicesTable &Scenario, const ServicesTable *Boot) {
  ServicesTable Merged = Scenario;
  if (Boot == nullptr) return Merged;
  Replace(Merged.FeatureQuery, Boot->FeatureQuery);
  Replace(Merged.SetupDispatch, Boot->SetupDispatch);
  Replace(Merged.BootDevicePolicy, Boot->BootDevicePolicy);
  Replace(Merged.FastBootQuery, Boot->FastBootQuery);
  Replace(Merged.SystemInfoString, Boot->SystemInfoString);
  Replace(Merged.StartTrigger, Boot->StartTrigger);
  Replace(Merged.FormBuildTrigger, Boot->FormBuildTrigger);
  Replace(Merged.FormRefreshTrigger, Boot->FormRefreshTrigger);
  Replace(Merged.LegacySupport, Boot->LegacySupport);
  Replace(Merged.NoVariableList, Boot->NoVariableList);
  Replace(Merged.FullBootMarker, Boot->FullBootMarker);
  Replace(Merged.BootDeviceFilter, Boot->BootDeviceFilter);
  Replace(Merged.DeviceNames, Boot->DeviceNames);
  Replace(Merged.DialogService, Boot->DialogService);
  Replace(Merged.UiScreen, Boot->UiScreen);
  Replace(Merged.ConfirmCode, Boot->ConfirmCode);
  Replace(Merged.ModeQuery, Boot->ModeQuery);
  Replace(Merged.SecuritySettings, Boot->SecuritySettings);
  Replace(Merged.PlatformCrypto, Boot->PlatformCrypto);
  Replace(Merged.VariableArch, Boot->VariableArch);
  Replace(Merged.BootPhaseSignal, Boot->BootPhaseSignal);
  Replace(Merged.EncryptedVolume, Boot->EncryptedVolume);
  Replace(Merged.PostBootHook, Boot->PostBootHook);
  Replace(Merged.NetworkReady, Boot->NetworkReady);
  return Merged;
}

std::vector<uint8_t> ServicesRecord(const ServicesTable &Services, uint32_t BootIndex, std::optional<uint64_t> Seed) {
  std::vector<FeatureAnswer> Features =
      Services.FeatureQuery ? Services.FeatureQuery->Answers : std::vector<FeatureAnswer>{};
  std::vector<QuestionAnswer> Questions =
      Services.SetupDispatch ? Services.SetupDispatch->Questions : std::vector<QuestionAnswer>{};
  QV_SERVICES_CONFIG Header{};
  Header.Signature = QV_SERVICES_CONFIG_SIGNATURE;
  Header.Version = QV_SERVICES_CONFIG_VERSION;
  Header.HeaderSize = sizeof(QV_SERVICES_CONFIG);
  // The rows have no section header of their own, so these counts are what locates the first
  // section behind them.
  Header.FeatureRowCount = static_cast<uint16_t>(Features.size());
  Header.QuestionRowCount = static_cast<uint16_t>(Questions.size());
  PutStages(Services, Header);
  PutAnswers(Services, BootIndex, Header);

  std::vector<uint8_t> Bytes;
  // The header goes in first because PutTotalSize writes at a fixed offset from the start of
  // Bytes.
  Append(Bytes, Header);
  for (const FeatureAnswer &Feature : Features)
    Append(
        Bytes,
        QV_SERVICES_FEATURE_ROW{
            Feature.Feature, Feature.Argument1, Feature.Argument2, static_cast<uint8_t>(Feature.Answer ? 1 : 0), {}});
  for (const QuestionAnswer &Question : Questions)
    Append(Bytes, QV_SERVICES_QUESTION_ROW{Question.QuestionId, Question.Status});
  AppendFilterRules(Bytes, Services.BootDeviceFilter);
  AppendDeviceNames(Bytes, Services.DeviceNames);
  AppendPolicy(Bytes, Services.BootDevicePolicy);
  AppendDialogs(Bytes, Services, BootIndex, Seed.value_or(0));
  AppendSecurity(Bytes, Services.SecuritySettings, Seed);
  AppendCrypto(Bytes, Services.PlatformCrypto, Seed);
  PutTotalSize(Bytes);
  return Bytes;
}

std::vector<uint8_t> OvmfServicesRecord(const ServicesTable &Services, const std::vector<PcdToken> &Pcds) {
  ServicesTable StandIn = Services;
  QV_SERVICES_TRIGGERS Triggers{};
  // Stays 0 when there is no start trigger or its stage is QvStageNever, so the count alone says
  // whether to trigger.
  if (StandIn.StartTrigger && StandIn.StartTrigger->Stage != QvStageNever)
    Triggers.StartTriggerCount = static_cast<uint8_t>(StandIn.StartTrigger->Count);
  Triggers.LegacySupport = StandIn.LegacySupport.value_or(QvStageNever) != QvStageNever ? 1 : 0;
  // Both services are read above before they are cleared. Once cleared, PutStages writes
  // QvStageNever for them, so the header and the triggers section do not both ask for them.
  StandIn.StartTrigger.reset();
  StandIn.LegacySupport.reset();
  std::vector<uint8_t> Bytes = ServicesRecord(StandIn);
  AppendSection(Bytes, QvSectionTriggers, Triggers, {}, {});
  AppendPcds(Bytes, Pcds);
  // ServicesRecord has already stored a total, but without the sections added here, so it is
  // written again.
  PutTotalSize(Bytes);
  return Bytes;
}

} // namespace qv::host::qvsim
