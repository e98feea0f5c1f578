// `[legacy_bios]`: the legacy BIOS's BBS table, its strings and LegacyBoot's result on each boot;
// `[legacy_region]`: how Legacy Region 2 behaves; and the `legacy_boots` and `mailbox` expectations
// over what LegacyBoot was given and what the mailbox holds.
#include "ScenarioParts.h"
#include "StatusText.h"
#include "ValueText.h"

namespace qv::host::qvsim {
namespace {

// Also sizes the Seen table in LegacyBiosField, so an index that EntryFields accepts lies within
// it.
constexpr uint16_t kMaxIndex = 0xFF; // a BBS table is far smaller; a typo is refused

// The number is tried first, so a numeric string counts as a number and only other text is looked
// up as a status name. On 64-bit targets an error status has the top bit set and exceeds a TOML
// integer, so as a number it is written as a string: "0x8000000000000003".
std::optional<EFI_STATUS> StatusNode(const toml::node &Node) {
  if (auto Number = NodeNumber(Node, UINT64_MAX)) return *Number;
  auto Text = Node.value_exact<std::string>();
  if (auto Status = Text ? ParseStatus(*Text) : std::nullopt) return *Status;
  return std::nullopt;
}

// Max has to fit T, or the cast would cut the value short. T is named at each call, so a plain 0
// works as the default.
template <class T> T Number(ScenarioFields &Fields, std::string_view Key, uint64_t Max, T Default) {
  return static_cast<T>(Fields.OptNumber(Key, Max).value_or(Default));
}

LegacyBbsEntry EntryFields(ScenarioFields &Fields) {
  LegacyBbsEntry Entry;
  auto Index = Fields.OptNumber("index", kMaxIndex);
  if (!Index) Fields.Fail("index", "every entry names its BBS index (0 to 255)");
  Entry.Index = uint16_t(*Index);
  // Passing the member as its own default keeps the value LegacyBbsEntry starts with when the key
  // is absent.
  Entry.DeviceType = Number<uint16_t>(Fields, "type", UINT16_MAX, Entry.DeviceType);
  Entry.BootPriority = Number<uint16_t>(Fields, "priority", UINT16_MAX, Entry.BootPriority);
  // One value, or one a boot.
  if (const toml::node *Flags = Fields.Table().get("status_flags"); Flags != nullptr && Flags->is_array()) {
    // A list fills StatusFlagsPerBoot and leaves StatusFlags at its initial value; a single number
    // does the reverse. [1, 0] therefore stores two words, one a boot.
    for (uint64_t Value : NumberList(Fields, "status_flags", UINT16_MAX))
      Entry.StatusFlagsPerBoot.push_back(uint16_t(Value));
    if (Entry.StatusFlagsPerBoot.empty()) Fields.Fail("status_flags", "expected a number, or one a boot");
  } else {
    Entry.StatusFlags = Number<uint16_t>(Fields, "status_flags", UINT16_MAX, Entry.StatusFlags);
  }
  // These limits are the widths of a PCI address: 8 bits of bus, 5 of device and 3 of function.
  Entry.Bus = Number<uint32_t>(Fields, "bus", 0xFF, 0);
  Entry.Device = Number<uint32_t>(Fields, "device", 0x1F, 0);
  Entry.Function = Number<uint32_t>(Fields, "function", 7, 0);
  Entry.Class = Number<uint8_t>(Fields, "class", 0xFF, 0);
  Entry.SubClass = Number<uint8_t>(Fields, "subclass", 0xFF, 0);
  Entry.Ibv1 = Number<uint32_t>(Fields, "ibv1", UINT32_MAX, 0);
  Entry.Ibv2 = Number<uint32_t>(Fields, "ibv2", UINT32_MAX, 0);
  Entry.Manufacturer = Fields.OptString("manufacturer").value_or("");
  Entry.Description = Fields.OptString("description").value_or("");
  Entry.ManufacturerIsDescription = Fields.OptBool("manufacturer_is_description").value_or(false);
  // An absent manufacturer and manufacturer = "" look alike by now, so only a non-empty one
  // conflicts.
  if (Entry.ManufacturerIsDescription && !Entry.Manufacturer.empty())
    Fields.Fail("manufacturer_is_description", "the manufacturer is then the description; give no manufacturer");
  return Entry;
}

// `mailbox = { flag, lba, hex, writes }`; `writes` only where Writes is allowed (a boot's mailbox).
std::optional<MailboxExpectation> MailboxFields(ScenarioFields &Fields, bool Writes) {
  const toml::table *Table = Fields.OptTable("mailbox");
  if (Table == nullptr) return std::nullopt;
  ScenarioFields Mailbox(*Table, Fields.KeyPath("mailbox"));
  MailboxExpectation Expect;
  if (auto Flag = Mailbox.OptNumber("flag", UINT8_MAX)) Expect.Flag = uint8_t(*Flag);
  if (auto Lba = Mailbox.OptNumber("lba", UINT32_MAX)) Expect.Lba = uint32_t(*Lba);
  if (auto Hex = Mailbox.OptString("hex")) {
    auto Bytes = ParseHex(*Hex);
    // A shorter string is refused, not padded, so Bytes holds the full window whenever it is set
    // from here.
    if (!Bytes || Bytes->size() != kLegacyMailboxSize)
      Mailbox.Fail("hex", "expected the window's " + std::to_string(kLegacyMailboxSize) + " bytes as hex");
    Expect.Bytes = *Bytes;
  }
  // Where writes are not allowed the key is never asked for, so RejectUnknown below refuses it
  // like any misspelled key.
  if (Writes) {
    if (auto Count = Mailbox.OptNumber("writes", UINT32_MAX)) Expect.Writes = uint32_t(*Count);
  }
  Mailbox.RejectUnknown();
  return Expect;
}

LegacyBootExpectation LegacyBootFields(ScenarioFields &Fields) {
  LegacyBootExpectation Expect;
  if (auto Index = Fields.OptNumber("index", UINT16_MAX)) Expect.Index = uint16_t(*Index);
  if (Fields.Has("status")) Expect.Status = StatusField(Fields, "status");
  // NumberList returns an empty list both for an absent key and for [], so Has is what tells them
  // apart: priorities = [] sets an empty list, and an absent key leaves the field untouched.
  if (Fields.Has("priorities")) {
    std::vector<uint16_t> Priorities;
    for (uint64_t Value : NumberList(Fields, "priorities", UINT16_MAX))
      Priorities.push_back(uint16_t(Value));
    Expect.Priorities = Priorities;
  }
  Expect.Mailbox = MailboxFields(Fields, false);
  return Expect;
}

} // namespace

std::optional<LegacyBiosConfig> LegacyBiosField(ScenarioFields &Fields) {
  const toml::table *Table = Fields.OptTable("legacy_bios");
  if (Table == nullptr) return std::nullopt;
  ScenarioFields Legacy(*Table, "legacy_bios");
  LegacyBiosConfig Config;
  Config.Entries = Entries<LegacyBbsEntry>(Legacy, "entries", EntryFields);
  if (Config.Entries.empty()) Legacy.Fail("entries", "a legacy BIOS lists at least one BBS entry");
  // One flag for each index from 0 to 255 finds duplicates in a single pass: indexes 3, 5, 3 fail
  // at the third entry. The lookup needs no range check because EntryFields has already limited
  // the index.
  std::vector<bool> Seen(kMaxIndex + 1, false);
  for (const LegacyBbsEntry &Entry : Config.Entries) {
    if (Seen[Entry.Index]) Legacy.Fail("entries", "a second entry for BBS index " + std::to_string(Entry.Index));
    Seen[Entry.Index] = true;
  }
  if (const toml::node *Node = Legacy.Take("boot_results")) {
    const toml::array *Array = Node->as_array();
    const std::string Problem = "expected a list of statuses (names or numbers), one a boot";
    if (Array == nullptr || Array->empty()) Legacy.Fail("boot_results", Problem);
    // A given list replaces the results LegacyBiosConfig starts with; without the clear, its
    // statuses would be appended after them. An absent key keeps the initial ones.
    Config.BootResults.clear();
    for (const toml::node &Element : *Array) {
      auto Status = StatusNode(Element);
      if (!Status) Legacy.Fail("boot_results", Problem);
      Config.BootResults.push_back(*Status);
    }
  }
  // Parts left out count as 0, so { device = 2 } names bus 0, device 2, function 0. The list
  // itself may be empty, unlike entries.
  Config.PciRoms = Entries<LegacyBiosConfig::PciFunction>(Legacy, "pci_roms", [](ScenarioFields &Rom) {
    return LegacyBiosConfig::PciFunction{Number<uint32_t>(Rom, "bus", 0xFF, 0),
                                         Number<uint32_t>(Rom, "device", 0x1F, 0),
                                         Number<uint32_t>(Rom, "function", 7, 0)};
  });
  Config.GivenHddInfo = Legacy.OptBool("hdd_info").value_or(false);
  // Has to follow the last getter, since a key not yet taken counts as unknown.
  Legacy.RejectUnknown();
  return Config;
}

// The caller names the key, and failures carry that key's path.
std::optional<LegacyRegionTable> LegacyRegionField(ScenarioFields &Fields, std::string_view Key) {
  const toml::table *Table = Fields.OptTable(Key);
  if (Table == nullptr) return std::nullopt;
  ScenarioFields Region(*Table, Fields.KeyPath(Key));
  LegacyRegionTable Value;
  // No default is applied, so a table that does not mention present stays distinct from present =
  // false.
  Value.Present = Region.OptBool("present");
  // Each status is replaced only when its key is given; otherwise it keeps the value
  // LegacyRegionTable starts with.
  if (Region.Has("unlock_status")) Value.UnlockStatus = StatusField(Region, "unlock_status");
  if (Region.Has("lock_status")) Value.LockStatus = StatusField(Region, "lock_status");
  Region.RejectUnknown();
  return Value;
}

// This is the mailbox of a whole boot, so writes is accepted here, unlike in the mailbox of a
// single legacy_boots entry.
std::optional<MailboxExpectation> MailboxExpectationField(ScenarioFields &Fields) {
  return MailboxFields(Fields, true);
}

std::optional<std::vector<LegacyBootExpectation>> LegacyBootsExpectation(ScenarioFields &Fields) {
  // Keeps an absent key, which returns nullopt, apart from a list that was given.
  if (!Fields.Has("legacy_boots")) return std::nullopt;
  return Entries<LegacyBootExpectation>(Fields, "legacy_boots", LegacyBootFields);
}

} // namespace qv::host::qvsim
