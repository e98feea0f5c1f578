/*
 * Turns scripted dialog answers from a scenario's TOML into key sequences or code choices, and
 * turns a boot's recorded events into JSON lists that can be compared with what the scenario
 * expects. Expected records travel as JSON text: RecordListField converts each TOML table and
 * dumps it, and CheckRecordList parses it again and compares it key by key with the lists from
 * DialogsJson or PoolAuditJson. Malformed scenario input ends in Fail, which throws, while
 * unreadable dialog events are tolerated so that a report can still be built.
 */
#include "ScenarioDialogs.h"

#include "ScenarioParts.h"
#include "StatusText.h"
#include "runtime/HostText.h"

namespace qv::host::qvsim {
namespace {

using nlohmann::json;

const char kAnswerForms[] = "a key name, \"none\", or a table with keys, text (and end) or code";

// Key is used only to place the error: a bad name in a list is reported at the list's own key.
ScriptedKey NamedKeyOrFail(ScenarioFields &Fields, std::string_view Key, const std::string &Name) {
  auto Found = KeyByName(Name);
  if (!Found)
    Fields.Fail(Key, "'" + Name + "' is neither one printable character nor a key name (F1, Esc, Enter, ...)");
  return *Found;
}

DialogAnswer AnswerTable(ScenarioFields &Fields) {
  DialogAnswer Answer;
  // Each Has adds 0 or 1, so both an empty table and one that mixes forms are refused. That is why
  // the code below can treat "code" as present once the other two are ruled out.
  int Forms = Fields.Has("keys") + Fields.Has("text") + Fields.Has("code");
  if (Forms != 1) Fields.Fail("keys", std::string("give exactly one of keys, text or code"));
  if (auto Names = Fields.OptStringList("keys")) {
    Answer.Kind = DialogAnswer::Form::Keys;
    for (const std::string &Name : *Names)
      Answer.Keys.push_back(NamedKeyOrFail(Fields, "keys", Name));
    return Answer;
  }
  if (auto Text = Fields.OptString("text")) {
    Answer.Kind = DialogAnswer::Form::Keys;
    // One key press for each UTF-16 unit, so a character outside the basic plane becomes two
    // presses. The text "ab" without an end gives three keys: a, b and Enter. An empty text is
    // allowed and gives just the end key.
    for (char16_t Char : Utf16FromUtf8(*Text))
      Answer.Keys.push_back(ScriptedKey{0, 0, Char, 0, 0});
    // "end" is read only in the text form. Next to keys or code it stays untaken, and
    // RejectUnknown in AnswerEntry reports it as an unknown key.
    Answer.Keys.push_back(NamedKeyOrFail(Fields, "end", Fields.OptString("end").value_or("Enter")));
    return Answer;
  }
  std::string Code = Fields.String("code");
  if (Code != "right" && Code != "wrong") Fields.Fail("code", "'" + Code + "' is not right or wrong");
  Answer.Kind = Code == "right" ? DialogAnswer::Form::RightCode : DialogAnswer::Form::WrongCode;
  return Answer;
}

// A plain string is shorthand for one key, except "none", which is tested first and gives a
// default answer with no keys. A table goes through AnswerTable and may hold no keys beyond those
// its form reads.
DialogAnswer AnswerEntry(ScenarioFields &Fields, std::string_view Key, const toml::node &Node) {
  if (auto Text = Node.value_exact<std::string>()) {
    if (*Text == "none") return {};
    return {DialogAnswer::Form::Keys, {NamedKeyOrFail(Fields, Key, *Text)}};
  }
  if (!Node.is_table()) Fields.Fail(Key, std::string("each answer is ") + kAnswerForms);
  ScenarioFields Entry(*Node.as_table(), Fields.KeyPath(Key));
  DialogAnswer Answer = AnswerTable(Entry);
  Entry.RejectUnknown();
  return Answer;
}

// Converts recursively. value_exact does no conversion between types, so 1, 1.0, true and "1" each
// keep their own JSON type. Values of other kinds, such as dates, become null.
json FromToml(const toml::node &Node) {
  if (const toml::table *Table = Node.as_table()) {
    json Object = json::object();
    for (const auto &[Key, Value] : *Table)
      Object[std::string(Key.str())] = FromToml(Value);
    return Object;
  }
  if (const toml::array *Array = Node.as_array()) {
    json List = json::array();
    for (const toml::node &Item : *Array)
      List.push_back(FromToml(Item));
    return List;
  }
  if (auto Text = Node.value_exact<std::string>()) return *Text;
  if (auto Flag = Node.value_exact<bool>()) return *Flag;
  if (auto Number = Node.value_exact<int64_t>()) return *Number;
  if (auto Real = Node.value_exact<double>()) return *Real;
  return nullptr;
}

// The stand-in writes its status as hex; the report names it, as it does everywhere else.
json DialogEntry(const std::string &Detail) {
  // With exceptions turned off, bad JSON yields a discarded value that is not an object, and the
  // raw text is then kept under "malformed" instead of the entry being lost.
  json Entry = json::parse(Detail, nullptr, false);
  if (!Entry.is_object()) return {{"malformed", Detail}};
  if (Entry.contains("status") && Entry["status"].is_string()) {
    std::string Hex = Entry["status"];
    // Base 16 accepts the digits with or without a 0x prefix. Expected records are compared by
    // equality, so a scenario has to write the status in the form StatusName gives.
    Entry["status"] = StatusName(std::stoull(Hex, nullptr, 16));
  }
  return Entry;
}

} // namespace

// An absent key gives nullopt, while an empty list gives a list with no answers, so the caller can
// tell the two apart.
std::optional<std::vector<DialogAnswer>> DialogAnswersField(ScenarioFields &Fields) {
  const toml::node *Node = Fields.Take("dialog_answers");
  if (Node == nullptr) return std::nullopt;
  const toml::array *List = Node->as_array();
  if (List == nullptr) Fields.Fail("dialog_answers", std::string("expected a list; each answer is ") + kAnswerForms);
  std::vector<DialogAnswer> Answers;
  for (const toml::node &Item : *List)
    Answers.push_back(AnswerEntry(Fields, "dialog_answers", Item));
  return Answers;
}

json DialogsJson(const std::vector<BootEventRecord> &Events) {
  json List = json::array();
  // Holds the latest DialogOpen that no Dialog event has followed yet. For the events DialogOpen,
  // Dialog, DialogOpen, the Dialog clears the first, and the second is still held at the end and
  // is listed as hung.
  std::optional<json> Open;
  for (const BootEventRecord &Event : Events) {
    if (Event.Name == "DialogOpen") {
      Open = json::parse(Event.Detail, nullptr, false);
      continue;
    }
    if (Event.Name != "Dialog") continue;
    Open.reset();
    List.push_back(DialogEntry(Event.Detail));
  }
  if (Open && Open->is_object()) {
    // The entry is built from the opening event, so its "code" is dropped and the status, which no
    // closing event supplied, is filled in.
    Open->erase("code");
    (*Open)["status"] = "hung";
    List.push_back(*Open);
  }
  return List;
}

json PoolAuditJson(const std::vector<BootEventRecord> &Events) {
  json List = json::array();
  for (const BootEventRecord &Event : Events) {
    if (Event.Name == "PoolAudit") List.push_back(json::parse(Event.Detail, nullptr, false));
  }
  return List;
}

// nullopt means the scenario says nothing about the list, while an empty list expects no records
// at all.
std::optional<std::vector<std::string>> RecordListField(ScenarioFields &Fields, std::string_view Key) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return std::nullopt;
  const toml::array *List = Node->as_array();
  if (List == nullptr) Fields.Fail(Key, "expected a list of tables (possibly empty)");
  std::vector<std::string> Records;
  for (const toml::node &Item : *List) {
    if (!Item.is_table()) Fields.Fail(Key, "expected a list of tables (possibly empty)");
    Records.push_back(FromToml(Item).dump());
  }
  return Records;
}

void CheckRecordList(const char *What, const std::vector<std::string> &Expected, const json &Actual,
                     std::optional<uint32_t> Boot, std::vector<ExpectationResult> &Results) {
  // The count is a result of its own. Surplus actual records fail only here, because the loop
  // below runs over the expected ones.
  Results.push_back({Boot, std::string(What) + " count", Expected.size() == Actual.size(),
                     std::to_string(Expected.size()), std::to_string(Actual.size()), ""});
  for (size_t Index = 0; Index < Expected.size(); ++Index) {
    json Want = json::parse(Expected[Index]);
    // With two records expected and one found, the second compares against null: it fails and
    // shows null for each expected key.
    json Got = Index < Actual.size() ? Actual[Index] : json(nullptr);
    bool Ok = Got.is_object();
    json Shown = json::object();
    for (const auto &[Key, Value] : Want.items()) {
      json Have = Got.is_object() && Got.contains(Key) ? Got[Key] : json(nullptr);
      // Shown collects only the keys the scenario asked about, so the reported actual value lines
      // up with the expected one and extra keys in the record neither fail nor clutter it.
      Shown[Key] = Have;
      Ok = Ok && Have == Value;
    }
    Results.push_back({Boot, std::string(What) + "[" + std::to_string(Index) + "]", Ok, Want.dump(), Shown.dump(), ""});
  }
}

} // namespace qv::host::qvsim
