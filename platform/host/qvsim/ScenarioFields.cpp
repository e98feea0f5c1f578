/*
 * Reads typed values from one TOML table and turns each mistake into a ScenarioFailure with a
 * line, a key path and a message. The typed readers go through Take, which records the key in
 * mTaken; RejectUnknown later compares that record with the table and throws on a key nobody asked
 * for. Callers therefore read all the keys they know first and call RejectUnknown last. Optional
 * readers return an empty result for an absent key but still fail on a value of the wrong type.
 */
#include "ScenarioFields.h"

#include "ValueText.h"

namespace qv::host::qvsim {

uint32_t NodeLine(const toml::node &Node) { return Node.source().begin.line; }

// Accepts a TOML integer or a string that ParseNumber understands. TOML integers are signed
// 64-bit, so values above INT64_MAX can only arrive as strings. A negative integer, or one above
// Max such as 300 with Max 255, gives nullopt, and the caller words the error.
std::optional<uint64_t> NodeNumber(const toml::node &Node, uint64_t Max) {
  std::optional<uint64_t> Value;
  if (auto Integer = Node.value_exact<int64_t>()) {
    if (*Integer >= 0) Value = static_cast<uint64_t>(*Integer);
  } else if (auto Text = Node.value_exact<std::string>()) {
    Value = ParseNumber(*Text);
  }
  if (!Value || *Value > Max) return std::nullopt;
  return Value;
}

// An absent key and an empty list both give an empty result. Limit bounds the number of elements
// and Max each value; SIZE_MAX as Limit stands for no limit and leaves the count out of the
// message.
std::vector<uint64_t> NumberList(ScenarioFields &Fields, std::string_view Key, uint64_t Max, size_t Limit) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return {};
  const toml::array *Array = Node->as_array();
  std::string Problem = Limit == SIZE_MAX ? "expected a list of numbers from 0 to " + std::to_string(Max)
                                          : "expected a list of at most " + std::to_string(Limit) +
                                                " numbers from 0 to " + std::to_string(Max);
  if (Array == nullptr || Array->size() > Limit) Fields.Fail(Key, Problem);
  std::vector<uint64_t> Values;
  for (const toml::node &Element : *Array) {
    auto Value = NodeNumber(Element, Max);
    if (!Value) Fields.Fail(Key, Problem);
    Values.push_back(*Value);
  }
  return Values;
}

// Marks the key as known even when the table lacks it, and returns null in that case. The pointer
// refers to a node inside the table and is not a copy.
const toml::node *ScenarioFields::Take(std::string_view Key) {
  mTaken.emplace(Key);
  return mTable.get(Key);
}

std::string ScenarioFields::KeyPath(std::string_view Key) const {
  if (mPath.empty()) return std::string(Key);
  return mPath + "." + std::string(Key);
}

// A missing key has no line of its own, so the error points to where the table begins.
uint32_t ScenarioFields::LineOf(std::string_view Key) const {
  auto It = mTable.find(Key);
  if (It != mTable.end()) return It->first.source().begin.line;
  return mTable.source().begin.line;
}

// Never returns normally. Callers dereference optionals and pointers right after it without a
// second check, so it must keep throwing.
void ScenarioFields::Fail(std::string_view Key, const std::string &Message) const {
  throw ScenarioFailure{LineOf(Key), KeyPath(Key), Message};
}

void ScenarioFields::RejectUnknown() const {
  for (auto &&[Key, Node] : mTable) {
    // Stops at the first untaken key it meets, so several unknown keys are reported one run at a
    // time.
    if (mTaken.count(Key.str()) != 0) continue;
    throw ScenarioFailure{Key.source().begin.line, KeyPath(Key.str()), "unknown key"};
  }
}

// Does not convert: a number where text is expected is an error. An empty string passes here,
// whereas String refuses it.
std::optional<std::string> ScenarioFields::OptString(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return std::nullopt;
  auto Text = Node->value_exact<std::string>();
  if (!Text) Fail(Key, "expected a string");
  return Text;
}

std::string ScenarioFields::String(std::string_view Key) {
  auto Text = OptString(Key);
  if (!Text) Fail(Key, "missing (required)");
  if (Text->empty()) Fail(Key, "must not be empty");
  return *Text;
}

std::optional<uint64_t> ScenarioFields::OptNumber(std::string_view Key, uint64_t Max) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return std::nullopt;
  auto Value = NodeNumber(*Node, Max);
  if (!Value) Fail(Key, "expected a number from 0 to " + std::to_string(Max));
  return Value;
}

// Only a real TOML boolean counts; 1 and "true" are refused.
std::optional<bool> ScenarioFields::OptBool(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return std::nullopt;
  auto Value = Node->value_exact<bool>();
  if (!Value) Fail(Key, "expected true or false");
  return Value;
}

// Absent gives nullopt and [] gives an empty list. An empty string inside the list fails the whole
// key.
std::optional<std::vector<std::string>> ScenarioFields::OptStringList(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return std::nullopt;
  const toml::array *Array = Node->as_array();
  if (Array == nullptr) Fail(Key, "expected a list of strings");
  std::vector<std::string> Values;
  for (const toml::node &Element : *Array) {
    auto Text = Element.value_exact<std::string>();
    if (!Text || Text->empty()) Fail(Key, "expected a list of non-empty strings");
    Values.push_back(*Text);
  }
  return Values;
}

const toml::table *ScenarioFields::OptTable(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return nullptr;
  if (!Node->is_table()) Fail(Key, "expected a table");
  return Node->as_table();
}

// An absent key gives an empty list. The returned pointers refer to tables inside the parsed
// document, in the order written, and are never null because each element is checked first.
std::vector<const toml::table *> ScenarioFields::TableArray(std::string_view Key) {
  const toml::node *Node = Take(Key);
  if (Node == nullptr) return {};
  const toml::array *Array = Node->as_array();
  if (Array == nullptr) Fail(Key, "expected a list of tables ([[" + KeyPath(Key) + "]])");
  std::vector<const toml::table *> Tables;
  for (const toml::node &Element : *Array) {
    if (!Element.is_table()) Fail(Key, "expected a list of tables ([[" + KeyPath(Key) + "]])");
    Tables.push_back(Element.as_table());
  }
  return Tables;
}

} // namespace qv::host::qvsim
