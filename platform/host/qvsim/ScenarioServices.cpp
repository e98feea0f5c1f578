// `[services]` and a [[boot]]'s `services`: what the platform services stand-in installs, when, and
// how its services answer.
#include <algorithm>
#include <limits>

#include "DeviceName.h"
#include "DevicePathBytes.h"
#include "ScenarioParts.h"
#include "runtime/HostText.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// Builds a ServicesTable from the table under a key, starting in ServicesField. Two lists drive
// it: kDetailedKeys pairs a service that has settings with a parse function, and kStageKeys pairs
// a service that has just a stage with the member to set. Both routes go through ServiceValue,
// which takes a bare stage or a table and hands the table's other keys to a reader for that
// service. Keys that nobody has read are rejected once a table is done. Errors go through Fail,
// and the code after such a call relies on it not returning.
struct StageName {
  const char *Name;
  QV_SERVICE_STAGE Stage;
};

const StageName kStages[] = {
    {"never", QvStageNever},
    {"entry", QvStageEntry},
    {"end_of_dxe", QvStageEndOfDxe},
    {"ready_to_boot", QvStageReadyToBoot},
};

// Key is what the error names: the service's key for a bare string, `stage` for the table form.
// The match is exact, so "Entry" is refused.
QV_SERVICE_STAGE StageFromText(ScenarioFields &Fields, std::string_view Key, const std::string &Text) {
  for (const StageName &Stage : kStages) {
    if (Text == Stage.Name) return Stage.Stage;
  }
  Fields.Fail(Key, "'" + Text + "' is not a stage (never, entry, end_of_dxe, ready_to_boot)");
}

// A key's value is a bare stage string, or a table with `stage` and the keys ReadRest takes; the
// value's defaults stand for whatever is not given.
template <class T, class F> T ServiceValue(ScenarioFields &Services, std::string_view Key, F &&ReadRest) {
  // The node is used without a null check, so callers must have seen Has(Key) succeed first.
  const toml::node *Node = Services.Take(Key);
  T Value;
  if (auto Text = Node->value_exact<std::string>()) {
    // ReadRest does not run for a bare string, so the settings are those T starts with, not
    // fallbacks that a reader would assign.
    Value.Stage = StageFromText(Services, Key, *Text);
    return Value;
  }
  if (!Node->is_table()) Services.Fail(Key, "expected a stage (never, entry, end_of_dxe, ready_to_boot) or a table");
  ScenarioFields Fields(*Node->as_table(), Services.KeyPath(Key));
  Value.Stage = StageFromText(Fields, "stage", Fields.String("stage"));
  // Has to come before RejectUnknown, which would otherwise report the service's own settings as
  // unknown keys.
  ReadRest(Fields, Value);
  Fields.RejectUnknown();
  return Value;
}

// Lets a service without settings share ServiceValue: with a reader that takes nothing, `{ stage =
// "entry" }` is accepted and a further key in that table is rejected.
struct StageOnly {
  QV_SERVICE_STAGE Stage = QvStageNever;
};

template <class T, class F>
std::vector<T> RowList(ScenarioFields &Fields, std::string_view Key, size_t Max, F &&ParseRow) {
  // The rows are parsed before they are counted, so a faulty row is reported ahead of a list that
  // is too long.
  std::vector<T> Rows = Entries<T>(Fields, Key, ParseRow);
  if (Rows.size() > Max) Fields.Fail(Key, "at most " + std::to_string(Max) + " rows");
  return Rows;
}

// Key as one value or a non-empty list with one value per boot (the last stays for later boots), each
// read by ReadOne (nullopt: not a valid value, Expected says what is). Nothing when Key is not given.
template <class T, class F>
std::optional<std::vector<T>> PerBootValues(ScenarioFields &Fields, std::string_view Key, F &&ReadOne,
                                            const std::string &Expected) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return std::nullopt;
  // One text serves an empty list, a bad item and a bad single value, so the message does not say
  // which item was wrong.
  const std::string Error = "expected " + Expected + " or a non-empty list of them, one per boot";
  if (const toml::array *List = Node->as_array()) {
    if (List->empty()) Fields.Fail(Key, Error);
    std::vector<T> Values;
    for (const toml::node &Item : *List) {
      std::optional<T> Value = ReadOne(Item);
      if (!Value) Fields.Fail(Key, Error);
      Values.push_back(*Value);
    }
    return Values;
  }
  std::optional<T> One = ReadOne(*Node);
  if (!One) Fields.Fail(Key, Error);
  // A single value becomes a list of one. Since the last value stays for later boots, `answer =
  // true` means the same as `answer = [true]`.
  return std::vector<T>{*One};
}

// value_exact does not convert, so 1 and "true" are refused as booleans.
std::optional<bool> BoolValue(const toml::node &Node) { return Node.value_exact<bool>(); }

// The limit passed to OptNumber is what keeps the cast from cutting off high bits.
uint32_t RequiredNumber32(ScenarioFields &Fields, std::string_view Key) {
  auto Value = Fields.OptNumber(Key, UINT32_MAX);
  if (!Value) Fields.Fail(Key, "missing (required)");
  return static_cast<uint32_t>(*Value);
}

FeatureAnswer FeatureAnswerFields(ScenarioFields &Fields) {
  FeatureAnswer Row;
  Row.Feature = RequiredNumber32(Fields, "feature");
  if (const toml::node *Node = Fields.Take("arguments")) {
    const toml::array *Array = Node->as_array();
    // The size is tested before the elements are indexed. A value that is no array, or has one or
    // three items, leaves both numbers empty and ends in the same error as a bad number.
    auto First = Array != nullptr && Array->size() == 2 ? NodeNumber((*Array)[0], UINT32_MAX) : std::nullopt;
    auto Second = Array != nullptr && Array->size() == 2 ? NodeNumber((*Array)[1], UINT32_MAX) : std::nullopt;
    if (!First || !Second) Fields.Fail("arguments", "expected two numbers from 0 to 4294967295");
    Row.Argument1 = static_cast<uint32_t>(*First);
    Row.Argument2 = static_cast<uint32_t>(*Second);
  }
  // There is no default here, so a row that leaves out its answer is an error and does not count
  // as false.
  auto Answer = Fields.OptBool("answer");
  if (!Answer) Fields.Fail("answer", "missing (required): true or false");
  Row.Answer = *Answer;
  return Row;
}

void FeatureQueryRest(ScenarioFields &Fields, FeatureQueryService &Value) {
  // `answer` is a value per boot, while `answers` holds rows for single features. Without
  // `answer`, the default of the type stays in place.
  if (auto Answers = PerBootValues<bool>(Fields, "answer", BoolValue, "true, false")) Value.Answer = *Answers;
  Value.Answers = RowList<FeatureAnswer>(Fields, "answers", QV_SERVICES_MAX_FEATURE_ROWS, FeatureAnswerFields);
}

QuestionAnswer QuestionAnswerFields(ScenarioFields &Fields) {
  QuestionAnswer Row;
  auto Id = Fields.OptNumber("id", UINT64_MAX);
  // Tests for a missing key and not for zero, so 0 is accepted as a question id.
  if (!Id) Fields.Fail("id", "missing (required): the question id");
  Row.QuestionId = *Id;
  if (!Fields.Has("status")) Fields.Fail("status", "missing (required)");
  Row.Status = StatusField(Fields, "status");
  return Row;
}

void SetupDispatchRest(ScenarioFields &Fields, SetupDispatchService &Value) {
  // The service's own status falls back to success, whereas a question row has to state its
  // status.
  Value.Status = Fields.Has("status") ? StatusField(Fields, "status") : EFI_SUCCESS;
  Value.Questions = RowList<QuestionAnswer>(Fields, "questions", QV_SERVICES_MAX_QUESTION_ROWS, QuestionAnswerFields);
}

std::optional<FastBootAnswer> FastBootAnswerValue(const toml::node &Node) {
  // A node that is not a string yields an empty optional, which compares unequal, so integers go
  // on to the next test.
  if (Node.value_exact<std::string>() == "preset") return FastBootAnswer{QvFastBootPreset, 0};
  // The is_integer test keeps out true and "1", and the limit of 1 keeps out 2.
  auto Answer = Node.is_integer() ? NodeNumber(Node, 1) : std::nullopt;
  if (!Answer) return std::nullopt;
  return FastBootAnswer{QvFastBootAnswer, static_cast<uint32_t>(*Answer)};
}

// `answer` 0, 1 or "preset" (or a list of them, one per boot), or `fail` with a status; answer 0
// when neither is given.
void FastBootQueryRest(ScenarioFields &Fields, FastBootQueryService &Value) {
  if (Fields.Has("answer") && Fields.Has("fail")) Fields.Fail("fail", "give either answer or fail");
  if (Fields.Has("fail")) {
    // One entry is enough to fail on all boots, because the last value of the list stays for later
    // ones.
    Value.Answers = {FastBootAnswer{QvFastBootFail, 0}};
    Value.FailStatus = StatusField(Fields, "fail");
    return;
  }
  auto Answers = PerBootValues<FastBootAnswer>(Fields, "answer", FastBootAnswerValue, "0, 1 or \"preset\"");
  if (Answers) Value.Answers = *Answers;
}

void StartTriggerRest(ScenarioFields &Fields, StartTriggerService &Value) {
  Value.Count = static_cast<uint32_t>(Fields.OptNumber("count", QV_SERVICES_MAX_START_TRIGGERS).value_or(1));
}

// --- The services that name devices: their paths are device-path text, as OVMF prints it. ---------

std::vector<uint8_t> PathField(ScenarioFields &Fields, std::string_view Key) {
  std::string Text = Fields.String(Key);
  std::string Error;
  auto Path = DevicePathFromText(Text, Error);
  if (!Path) Fields.Fail(Key, Error);
  // The limit is on the binary path, so the length of the text in the scenario says little about
  // whether it fits.
  if (Path->size() > QV_SERVICES_MAX_PATH_SIZE)
    Fields.Fail(Key, "longer than " + std::to_string(QV_SERVICES_MAX_PATH_SIZE) + " bytes as a device path");
  return *Path;
}

std::u16string TextField(ScenarioFields &Fields, std::string_view Key, const std::string &Text) {
  std::u16string Wide = Utf16FromUtf8(Text);
  if (Wide.size() > QV_SERVICES_MAX_TEXT_CHARS)
    Fields.Fail(Key, "longer than " + std::to_string(QV_SERVICES_MAX_TEXT_CHARS) + " characters");
  return Wide;
}

// Keeps a missing key apart from an empty string: the first gives nullopt, the second an empty
// text.
std::optional<std::u16string> OptText(ScenarioFields &Fields, std::string_view Key) {
  auto Text = Fields.OptString(Key);
  if (!Text) return std::nullopt;
  return TextField(Fields, Key, *Text);
}

template <class T> T NumberField(ScenarioFields &Fields, std::string_view Key, T Default) {
  // T sets the limit as well as the result type, so NumberField<uint8_t> refuses 256 and does not
  // wrap it to 0.
  auto Value = Fields.OptNumber(Key, std::numeric_limits<T>::max());
  return Value ? static_cast<T>(*Value) : Default;
}

PolicyNode PolicyNodeFields(ScenarioFields &Fields) {
  PolicyNode Node;
  auto Key = Fields.OptNumber("key", UINT64_MAX);
  if (!Key) Fields.Fail("key", "missing (required): the device id its options are bound to");
  Node.Key = *Key;
  Node.Path = PathField(Fields, "path");
  Node.Name = OptText(Fields, "name").value_or(u"");
  // Stays optional, as does `present` below, so that a reader can tell "not given" from an empty
  // text or false. `name` and `enabled` are settled here with fallbacks.
  Node.DisplayName = OptText(Fields, "display_name");
  Node.SortKey = NumberField<uint64_t>(Fields, "sort_key", 0);
  Node.ClassMask = NumberField<uint8_t>(Fields, "class_mask", 0);
  Node.Enabled = Fields.OptBool("enabled").value_or(true);
  Node.Present = Fields.OptBool("present");
  Node.Instance = NumberField<uint16_t>(Fields, "instance", 0);
  return Node;
}

void BootDevicePolicyRest(ScenarioFields &Fields, BootDevicePolicyService &Value) {
  Value.Nodes = RowList<PolicyNode>(Fields, "nodes", QV_SERVICES_MAX_POLICY_NODES, PolicyNodeFields);
  auto Reserved = Fields.OptStringList("reserved_descriptions");
  if (!Reserved) return;
  if (Reserved->size() > QV_SERVICES_MAX_RESERVED_DESCRIPTIONS)
    Fields.Fail("reserved_descriptions", "at most " + std::to_string(QV_SERVICES_MAX_RESERVED_DESCRIPTIONS));
  // Done before the loop so that `reserved_descriptions = []` gives a list that exists but is
  // empty, while a missing key leaves the member unset.
  Value.ReservedDescriptions.emplace();
  for (const std::string &Text : *Reserved)
    Value.ReservedDescriptions->push_back(TextField(Fields, "reserved_descriptions", Text));
}

const struct {
  const char *Name;
  QV_FILTER_MATCH Match;
} kFilterMatches[] = {{"exact", QvFilterExact}, {"prefix", QvFilterPrefix}};

// `answer` "refuse" (default) or "allow", or `status`: the call fails with it and answers nothing.
FilterRule FilterRuleFields(ScenarioFields &Fields) {
  FilterRule Rule;
  Rule.Path = PathField(Fields, "path");
  // Without `match`, the rule keeps the kind of match that FilterRule starts with.
  if (auto Match = Fields.OptString("match")) {
    const auto *Found = std::find_if(std::begin(kFilterMatches), std::end(kFilterMatches),
                                     [&](const auto &Entry) { return *Match == Entry.Name; });
    if (Found == std::end(kFilterMatches)) Fields.Fail("match", "'" + *Match + "' is not exact or prefix");
    Rule.Match = Found->Match;
  }
  // Checked before either key is read, since the status branch returns early and would leave
  // `answer` to be reported as an unknown key.
  if (Fields.Has("answer") && Fields.Has("status")) Fields.Fail("status", "give either answer or status");
  if (Fields.Has("status")) {
    Rule.Answer = QvFilterFail;
    Rule.Status = StatusField(Fields, "status");
    // Success is refused because a QvFilterFail rule stands for a failed call, which has no answer
    // to give.
    if (Rule.Status == EFI_SUCCESS) Fields.Fail("status", "a failing status; for an answer use answer");
    return Rule;
  }
  // A row with nothing but a path therefore refuses that device.
  auto Answer = Fields.OptString("answer").value_or("refuse");
  if (Answer != "refuse" && Answer != "allow") Fields.Fail("answer", "'" + Answer + "' is not refuse or allow");
  Rule.Answer = Answer == "allow" ? QvFilterAllow : QvFilterRefuse;
  return Rule;
}

void BootDeviceFilterRest(ScenarioFields &Fields, BootDeviceFilterService &Value) {
  Value.Rules = RowList<FilterRule>(Fields, "devices", QV_SERVICES_MAX_FILTER_RULES, FilterRuleFields);
}

// `name`, or `null_interface = true`; `terminated = false` drops the terminator from a name that is
// long enough for a reader's bound to stop inside it.
DeviceNameEntry DeviceNameFields(ScenarioFields &Fields) {
  DeviceNameEntry Entry;
  Entry.Path = PathField(Fields, "path");
  bool Null = Fields.OptBool("null_interface").value_or(false);
  bool Terminated = Fields.OptBool("terminated").value_or(true);
  // Read ahead of the null_interface branch, so that giving both keys gets the specific error
  // below and not one about an unknown key.
  auto Name = OptText(Fields, "name");
  if (Null) {
    if (Name || !Terminated) Fields.Fail("null_interface", "a NULL interface has no name to give");
    Entry.Form = QvNameNull;
    return Entry;
  }
  // Tests for a missing key, so `name = ""` is accepted as a terminated empty name.
  if (!Name) Fields.Fail("name", "missing (required, unless null_interface = true)");
  Entry.Name = *Name;
  if (Terminated) return Entry;
  // A name exactly as long as the scan bound passes, since the reader stops at its last character;
  // one character fewer would let the scan leave the buffer. TextField has already set the upper
  // limit.
  if (Entry.Name.size() < QV_DEVICE_NAME_MAX_SCAN)
    Fields.Fail("terminated", "an unterminated name needs at least " + std::to_string(QV_DEVICE_NAME_MAX_SCAN) +
                                  " characters, or a reader's bounded scan runs past it");
  Entry.Form = QvNameUnterminated;
  return Entry;
}

void DeviceNamesRest(ScenarioFields &Fields, DeviceNamesService &Value) {
  Value.Names = RowList<DeviceNameEntry>(Fields, "names", QV_SERVICES_MAX_DEVICE_NAMES, DeviceNameFields);
}

// This function and the others ending in Key give the services one common signature, so that
// kDetailedKeys can hold plain function pointers. Each fixes the value type, the reader and the
// member of Out that receives the result.
void FeatureQueryKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.FeatureQuery = ServiceValue<FeatureQueryService>(Services, Key, FeatureQueryRest);
}
void SetupDispatchKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.SetupDispatch = ServiceValue<SetupDispatchService>(Services, Key, SetupDispatchRest);
}
void FastBootQueryKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.FastBootQuery = ServiceValue<FastBootQueryService>(Services, Key, FastBootQueryRest);
}
void StartTriggerKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.StartTrigger = ServiceValue<StartTriggerService>(Services, Key, StartTriggerRest);
}
void BootDevicePolicyKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.BootDevicePolicy = ServiceValue<BootDevicePolicyService>(Services, Key, BootDevicePolicyRest);
}
void BootDeviceFilterKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.BootDeviceFilter = ServiceValue<BootDeviceFilterService>(Services, Key, BootDeviceFilterRest);
}
void DeviceNamesKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.DeviceNames = ServiceValue<DeviceNamesService>(Services, Key, DeviceNamesRest);
}
void SecuritySettingsKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.SecuritySettings = ServiceValue<SecuritySettingsService>(Services, Key, SecuritySettingsRest);
}
void PlatformCryptoKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.PlatformCrypto = ServiceValue<PlatformCryptoService>(Services, Key, PlatformCryptoRest);
}

// `answer` true or false, or a list with one value per boot (the last stays for later boots).
void ModeQueryRest(ScenarioFields &Fields, ModeQueryService &Value) {
  if (auto Answers = PerBootValues<bool>(Fields, "answer", BoolValue, "true, false")) Value.Answers = *Answers;
}

void ModeQueryKey(ScenarioFields &Services, std::string_view Key, ServicesTable &Out) {
  Out.ModeQuery = ServiceValue<ModeQueryService>(Services, Key, ModeQueryRest);
}

// Key is used for the lookup and is also passed to Parse, where it becomes part of the path in
// error messages.
struct DetailedKey {
  const char *Key;
  void (*Parse)(ScenarioFields &Services, std::string_view Key, ServicesTable &Out);
};

// A service is accepted through its row here, and without one its key would be rejected as
// unknown. The order of the rows, not that of the scenario, decides which of several faulty
// services is reported first.
const DetailedKey kDetailedKeys[] = {
    {"feature_query", FeatureQueryKey},
    {"setup_dispatch", SetupDispatchKey},
    {"fast_boot_query", FastBootQueryKey},
    {"start_trigger", StartTriggerKey},
    {"boot_device_policy", BootDevicePolicyKey},
    {"boot_device_filter", BootDeviceFilterKey},
    {"device_names", DeviceNamesKey},
    {"mode_query", ModeQueryKey},
    {"security_settings", SecuritySettingsKey},
    {"platform_crypto", PlatformCryptoKey},
};

// Member is a pointer to a member, applied to the table being built, so one loop can fill all the
// stage-only services.
struct StageKey {
  const char *Key;
  std::optional<QV_SERVICE_STAGE> ServicesTable::*Member;
};

// A further stage-only service needs an optional stage in ServicesTable and a row here; the
// parsing loop stays as it is.
const StageKey kStageKeys[] = {
    {"system_info_string", &ServicesTable::SystemInfoString},
    {"form_build_trigger", &ServicesTable::FormBuildTrigger},
    {"form_refresh_trigger", &ServicesTable::FormRefreshTrigger},
    {"legacy_support", &ServicesTable::LegacySupport},
    {"no_variable_list", &ServicesTable::NoVariableList},
    {"full_boot_marker", &ServicesTable::FullBootMarker},
    {"dialog_service", &ServicesTable::DialogService},
    {"ui_screen", &ServicesTable::UiScreen},
    {"confirm_code", &ServicesTable::ConfirmCode},
    {"variable_arch", &ServicesTable::VariableArch},
    {"boot_phase_signal", &ServicesTable::BootPhaseSignal},
    {"encrypted_volume", &ServicesTable::EncryptedVolume},
    {"post_boot_hook", &ServicesTable::PostBootHook},
    {"network_ready", &ServicesTable::NetworkReady},
};

} // namespace

std::optional<ServicesTable> ServicesField(ScenarioFields &Fields, std::string_view Key) {
  const toml::table *Table = Fields.OptTable(Key);
  // A missing key gives nullopt, but an empty table gives a ServicesTable in which no service has
  // been set.
  if (Table == nullptr) return std::nullopt;
  ScenarioFields Services(*Table, Fields.KeyPath(Key));
  ServicesTable Out;
  for (const DetailedKey &Detailed : kDetailedKeys) {
    // The Has test is required, because ServiceValue uses the node without checking it.
    if (Services.Has(Detailed.Key)) Detailed.Parse(Services, Detailed.Key, Out);
  }
  for (const StageKey &Stage : kStageKeys) {
    if (!Services.Has(Stage.Key)) continue;
    // `full_boot_marker = "entry"` stores QvStageEntry in FullBootMarker. "never" also fills the
    // optional, with QvStageNever, and so differs from leaving the key out.
    Out.*Stage.Member = ServiceValue<StageOnly>(Services, Stage.Key, [](ScenarioFields &, StageOnly &) {}).Stage;
  }
  // Must follow both loops: until the second has run, the stage-only keys still count as unread.
  Services.RejectUnknown();
  return Out;
}

} // namespace qv::host::qvsim
