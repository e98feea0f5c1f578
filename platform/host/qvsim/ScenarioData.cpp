// Variable references, GUIDs and the data forms of a scenario variable.
#include <functional>

#include <cstring>

#include "BootOrderRecords.h"
#include "DevicePathBytes.h"
#include "ScenarioParts.h"
#include "StatusText.h"
#include "ValueText.h"
#include "VariableData.h"
#include "uefi/LoadOption.h"
#include "uefi/SystemTable.h"

namespace qv::host::qvsim {
namespace {

// Used when a variable gives no attributes. It includes NON_VOLATILE, so the check in
// VariableFields can only fail on attributes written in the scenario.
constexpr uint32_t kDefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct FlagName {
  const char *Name;
  uint32_t Bits;
};

const FlagName kLoadOptionFlags[] = {
    {"ACTIVE", LOAD_OPTION_ACTIVE},
    {"FORCE_RECONNECT", LOAD_OPTION_FORCE_RECONNECT},
    {"HIDDEN", LOAD_OPTION_HIDDEN},
    {"CATEGORY_APP", LOAD_OPTION_CATEGORY_APP},
};

// Fail throws, so the dereferences after each check are reached only with a value. The parsers
// below rely on the same rule.
std::vector<uint8_t> HexNode(ScenarioFields &Fields, std::string_view Key, const toml::node &Node) {
  auto Text = Node.value_exact<std::string>();
  if (!Text) Fields.Fail(Key, "expected a hex string");
  auto Bytes = ParseHex(*Text);
  if (!Bytes) Fields.Fail(Key, "not hex bytes (two hex digits a byte, spaces allowed)");
  return *Bytes;
}

std::vector<uint8_t> Utf16Node(ScenarioFields &Fields, std::string_view Key, const toml::node &Node) {
  auto Text = Node.value_exact<std::string>();
  if (!Text) Fields.Fail(Key, "expected a string");
  return Utf16Data(*Text);
}

template <size_t Size>
std::vector<uint8_t> UnsignedNode(ScenarioFields &Fields, std::string_view Key, const toml::node &Node) {
  // The largest value that fits in Size bytes: for Size 2, (1 << 16) - 1 = 65535. Size 8 is a
  // separate case because shifting a 64-bit value by 64 is undefined.
  constexpr uint64_t Max = Size == 8 ? UINT64_MAX : (1ull << (8 * Size)) - 1;
  auto Value = NodeNumber(Node, Max);
  if (!Value) Fields.Fail(Key, "expected a number from 0 to " + std::to_string(Max));
  // Size is passed along with the value, so a small number still fills the width of its form.
  return LittleEndianData(*Value, Size);
}

std::vector<uint8_t> U16ListNode(ScenarioFields &Fields, std::string_view Key, const toml::node &Node) {
  const toml::array *Array = Node.as_array();
  if (Array == nullptr) Fields.Fail(Key, "expected a list of numbers");
  std::vector<uint16_t> Values;
  for (const toml::node &Element : *Array) {
    // The bound makes the narrowing cast below lossless. One bad element rejects the whole list,
    // and an empty list is accepted.
    auto Value = NodeNumber(Element, UINT16_MAX);
    if (!Value) Fields.Fail(Key, "expected a list of numbers from 0 to 65535");
    Values.push_back(static_cast<uint16_t>(*Value));
  }
  return U16ListData(Values);
}

// Splits on '|', trims spaces around each name and ORs the bits together. In "ACTIVE | HIDDEN" the
// bar is at index 7, so the first pass sees "ACTIVE " and trims it, and the second sees " HIDDEN",
// finds no bar and returns both bits. Matching is case-sensitive.
std::optional<uint32_t> ParseLoadOptionFlags(std::string_view Text) {
  uint32_t Bits = 0;
  while (true) {
    size_t Bar = Text.find('|');
    // With no bar left, Bar is npos and substr takes the whole remainder, which makes this the
    // last name.
    std::string_view Name = Text.substr(0, Bar);
    while (!Name.empty() && Name.front() == ' ')
      Name.remove_prefix(1);
    while (!Name.empty() && Name.back() == ' ')
      Name.remove_suffix(1);
    const FlagName *Found = nullptr;
    for (const auto &Flag : kLoadOptionFlags) {
      if (Name == Flag.Name) Found = &Flag;
    }
    // An empty name matches no flag, so "", "ACTIVE|" and "ACTIVE||HIDDEN" are all refused rather
    // than read as fewer flags.
    if (Found == nullptr) return std::nullopt;
    Bits |= Found->Bits;
    if (Bar == std::string_view::npos) return Bits;
    Text.remove_prefix(Bar + 1);
  }
}

// An absent key means an active option. An explicit 0 is kept as 0, which is how a scenario
// describes an inactive one. The number is tried first, so text is read as flag names only when
// NodeNumber does not accept it.
uint32_t LoadOptionAttributes(ScenarioFields &Fields) {
  const toml::node *Node = Fields.Take("attributes");
  if (Node == nullptr) return LOAD_OPTION_ACTIVE;
  if (auto Number = NodeNumber(*Node, UINT32_MAX)) return static_cast<uint32_t>(*Number);
  auto Text = Node->value_exact<std::string>();
  auto Bits = Text ? ParseLoadOptionFlags(*Text) : std::nullopt;
  if (!Bits)
    Fields.Fail("attributes",
                "expected a number or names joined by '|' (ACTIVE, FORCE_RECONNECT, HIDDEN, CATEGORY_APP)");
  return *Bits;
}

// Reads the nested table through its own ScenarioFields, which tracks its own taken keys and
// prefixes its errors with the outer key's path. The description and path are required and must
// not be empty; optional_data stays empty when absent.
std::vector<uint8_t> LoadOptionNode(ScenarioFields &Outer, std::string_view Key, const toml::node &Node) {
  if (!Node.is_table()) Outer.Fail(Key, "expected a table {attributes, description, path, optional_data}");
  ScenarioFields Fields(*Node.as_table(), Outer.KeyPath(Key));
  uint32_t Attributes = LoadOptionAttributes(Fields);
  std::string Description = Fields.String("description");
  std::string PathText = Fields.String("path");
  std::vector<uint8_t> Optional;
  if (const toml::node *OptionalNode = Fields.Take("optional_data"))
    Optional = HexNode(Fields, "optional_data", *OptionalNode);
  // Runs after the last key is read and before the path text is parsed, so a misspelled key is
  // reported ahead of a bad device path.
  Fields.RejectUnknown();
  std::string Error;
  auto Path = DevicePathFromText(PathText, Error);
  if (!Path) Fields.Fail("path", Error);
  return LoadOptionData(Attributes, Description, *Path, Optional);
}

// The 104 bytes of QV_UefiBootOrder or QV_LegacyBootOrder by field. Position defaults to 1..Count and
// Enabled to 1 for each item; `count` overrides the Count field to write a record that lies.
std::vector<uint8_t> OrderRecordNode(ScenarioFields &Outer, std::string_view Key, const toml::node &Node) {
  if (!Node.is_table()) Outer.Fail(Key, "expected a table {items, position, enabled, list_enabled, reordered, count}");
  ScenarioFields Fields(*Node.as_table(), Outer.KeyPath(Key));
  // The limit on these three lists is what bounds the indexes written into the record's arrays
  // below. An absent list reads as an empty one.
  std::vector<uint64_t> Items = NumberList(Fields, "items", UINT16_MAX, QV_ORDER_MAX_ENTRIES);
  std::vector<uint64_t> Position = NumberList(Fields, "position", UINT8_MAX, QV_ORDER_MAX_ENTRIES);
  std::vector<uint64_t> Enabled = NumberList(Fields, "enabled", UINT8_MAX, QV_ORDER_MAX_ENTRIES);
  QV_ORDER_RECORD Record{};
  Record.Count = static_cast<UINT16>(Items.size());
  Record.ListEnabled = static_cast<UINT8>(Fields.OptNumber("list_enabled", UINT8_MAX).value_or(1));
  Record.Reordered = static_cast<UINT8>(Fields.OptNumber("reordered", UINT8_MAX).value_or(0));
  // Replaces only the Count field. The loops below go by the lengths of the lists, so the items
  // written stay the same whatever count says.
  if (auto Count = Fields.OptNumber("count", UINT16_MAX)) Record.Count = static_cast<UINT16>(*Count);
  Fields.RejectUnknown();
  // With items = [3, 7], enabled = [0] and position = [2, 1], this loop writes Enabled 0, 1 and
  // Position 1, 2; the next loop then overwrites Position with 2, 1.
  for (size_t Index = 0; Index < Items.size(); ++Index) {
    Record.Items[Index] = static_cast<UINT16>(Items[Index]);
    Record.Enabled[Index] = Index < Enabled.size() ? static_cast<UINT8>(Enabled[Index]) : 1;
    Record.Position[Index] = static_cast<UINT8>(Index + 1);
  }
  for (size_t Index = 0; Index < Position.size(); ++Index)
    Record.Position[Index] = static_cast<UINT8>(Position[Index]);
  // Enabled values beyond the last item are written too, as are extra positions above. A scenario
  // can thus fill slots past the items, which otherwise stay zero.
  for (size_t Index = Items.size(); Index < Enabled.size(); ++Index)
    Record.Enabled[Index] = static_cast<UINT8>(Enabled[Index]);
  std::vector<uint8_t> Bytes(sizeof(Record));
  std::memcpy(Bytes.data(), &Record, sizeof(Record));
  return Bytes;
}

// Ties the key that names a data form to the function that turns its value into bytes. All parsers
// share one signature, so a new form needs only a parser and a row in kDataForms.
struct DataForm {
  const char *Key;
  std::vector<uint8_t> (*Parse)(ScenarioFields &, std::string_view, const toml::node &);
};

const DataForm kDataForms[] = {
    {"hex", HexNode},
    {"utf16", Utf16Node},
    {"u8", UnsignedNode<1>},
    {"u16", UnsignedNode<2>},
    {"u32", UnsignedNode<4>},
    {"u64", UnsignedNode<8>},
    {"u16_list", U16ListNode},
    {"load_option", LoadOptionNode},
    {"order_record", OrderRecordNode},
};

std::string DataFormNames() {
  std::string Names;
  for (const auto &Form : kDataForms)
    Names += (Names.empty() ? "" : ", ") + std::string(Form.Key);
  return Names;
}

} // namespace

// Index counts from 0 but the path shows it from 1: ("variables", 0) gives "variables[1]".
std::string EntryPath(const std::string &Path, size_t Index) { return Path + "[" + std::to_string(Index + 1) + "]"; }

// The key is required: String fails on a missing or empty value before the text is parsed.
EFI_GUID GuidField(ScenarioFields &Fields, std::string_view Key) {
  std::string Text = Fields.String(Key);
  auto Guid = ParseGuid(Text);
  if (!Guid)
    Fields.Fail(Key, "'" + Text + "' is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, \"global\" or \"qv\")");
  return *Guid;
}

VariableRef VariableRefFields(ScenarioFields &Fields) {
  VariableRef Ref;
  Ref.Name = Utf16FromUtf8(Fields.String("name"));
  Ref.Guid = GuidField(Fields, "guid");
  return Ref;
}

// Scans all the forms before parsing, so that two forms in one table are an error instead of one
// silently winning. With both hex and u16 present, hex is chosen first by table order and the
// failure is reported on u16, naming hex.
std::vector<uint8_t> VariableDataFields(ScenarioFields &Fields) {
  const DataForm *Chosen = nullptr;
  for (const auto &Form : kDataForms) {
    if (!Fields.Has(Form.Key)) continue;
    if (Chosen != nullptr)
      Fields.Fail(Form.Key, std::string("give the data in one form only (also has ") + Chosen->Key + ")");
    Chosen = &Form;
  }
  // "data" is only a label for the error path. When the table has no such key, LineOf falls back
  // to the line of the table itself.
  if (Chosen == nullptr) Fields.Fail("data", "missing: give the data as one of " + DataFormNames());
  // Take marks the chosen key as read, which the caller's RejectUnknown depends on.
  return Chosen->Parse(Fields, Chosen->Key, *Fields.Take(Chosen->Key));
}

// An absent key fails just like a malformed one, so callers for which attributes are optional test
// Has first. The function ends in Fail without a return value, which is valid only because Fail
// throws.
uint32_t AttributesField(ScenarioFields &Fields, std::string_view Key) {
  const toml::node *Node = Fields.Take(Key);
  if (Node != nullptr) {
    if (auto Number = NodeNumber(*Node, UINT32_MAX)) return static_cast<uint32_t>(*Number);
    auto Text = Node->value_exact<std::string>();
    if (auto Attributes = Text ? ParseAttributes(*Text) : std::nullopt) return *Attributes;
  }
  Fields.Fail(Key, "expected a number or names joined by '|' (NV, BS, RT, HR, AW, AT, AP, EA)");
}

// Tries a number, then a status name, and fails on an absent key. A 64-bit EFI error code has its
// top bit set, which a positive TOML integer cannot hold, so such a status has to be written as a
// name or as text.
uint64_t StatusField(ScenarioFields &Fields, std::string_view Key) {
  const toml::node *Node = Fields.Take(Key);
  if (Node != nullptr) {
    if (auto Number = NodeNumber(*Node, UINT64_MAX)) return *Number;
    auto Text = Node->value_exact<std::string>();
    if (auto Status = Text ? ParseStatus(*Text) : std::nullopt) return *Status;
  }
  Fields.Fail(Key, "expected a status: a name (EFI_SUCCESS, EFI_NOT_FOUND, ...) or a number");
}

ScenarioVariable VariableFields(ScenarioFields &Fields) {
  VariableRef Ref = VariableRefFields(Fields);
  // Starts from the default attributes and empty data; both are settled below, the attributes
  // before the data, so an error in the attributes is reported first.
  ScenarioVariable Variable{Ref.Name, Ref.Guid, kDefaultAttributes, {}};
  if (Fields.Has("attributes")) Variable.Attributes = AttributesField(Fields, "attributes");
  // A boot starts by dropping volatile variables, so one set from outside would never be seen.
  if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    Fields.Fail("attributes", "must include NV: volatile variables are cleared when a boot starts");
  }
  Variable.Data = VariableDataFields(Fields);
  return Variable;
}

} // namespace qv::host::qvsim
