/*
 * Reads a machine's graphics modes and the graphics expectation from scenario tables, and compares
 * that expectation with what a boot did. The boot side has one source: events named
 * kGraphicsSetModeEvent, whose detail text SetModesOf parses into records in event order. The
 * final mode, the JSON report and the check all derive from those records, so they cannot disagree
 * about the calls. The scenario side goes through ScenarioFields, where a bad value fails with its
 * key path.
 */
#include "ScenarioGraphics.h"

#include <cstdlib>
#include <sstream>

#include "ScenarioParts.h"
#include "StatusText.h"

namespace qv::host::qvsim {
namespace {

constexpr size_t kMaxModes = 32;
// The failure texts in ModeFields spell this limit out as 16384, so the two have to change
// together.
constexpr uint64_t kMaxSide = 16384;

// "2 -> 0x0", as the console writes it.
std::optional<SetModeRecord> ParseSetModeDetail(const std::string &Detail) {
  // Extraction splits at whitespace, so "2 -> 0x0" gives 2, "->" and "0x0". The test for the 0x
  // prefix has to come first, because the conversion skips two characters unseen.
  std::istringstream In(Detail);
  uint32_t Mode = 0;
  std::string Arrow, Status;
  if (!(In >> Mode >> Arrow >> Status) || Arrow != "->" || Status.rfind("0x", 0) != 0) return std::nullopt;
  return SetModeRecord{Mode, std::strtoull(Status.c_str() + 2, nullptr, 16)};
}

// An expectation that leaves the status open prints as "2", where a recorded call prints as "2
// 0x0".
std::string SetModeText(uint32_t Mode, std::optional<uint64_t> Status) {
  return std::to_string(Mode) + (Status ? " " + StatusHex(*Status) : "");
}

template <class T, class F> std::string Joined(const std::vector<T> &Items, F &&Text) {
  std::string Out;
  for (const T &Item : Items)
    Out += (Out.empty() ? "" : "; ") + Text(Item);
  return Out.empty() ? "none" : Out;
}

GraphicsMode ModeFields(ScenarioFields &Fields) {
  GraphicsMode Mode;
  auto Width = Fields.OptNumber("width", kMaxSide);
  auto Height = Fields.OptNumber("height", kMaxSide);
  // Fail does not return, so past these two tests both optionals hold 1 to 16384 and the casts
  // lose nothing. OptNumber enforces the upper end, the zero test the lower.
  if (!Width || *Width == 0) Fields.Fail("width", "required: the mode's width in pixels, 1 to 16384");
  if (!Height || *Height == 0) Fields.Fail("height", "required: the mode's height in pixels, 1 to 16384");
  Mode.Width = static_cast<UINT32>(*Width);
  Mode.Height = static_cast<UINT32>(*Height);
  if (Fields.Has("status")) {
    Mode.QueryStatus = StatusField(Fields, "status");
    // EFI_ERROR tests only the high bit, so a warning such as EFI_WARN_UNKNOWN_GLYPH is neither
    // success nor an error and is refused.
    if (Mode.QueryStatus != EFI_SUCCESS && !EFI_ERROR(Mode.QueryStatus))
      Fields.Fail("status", "expected EFI_SUCCESS or a failing status for QueryMode to return");
  }
  return Mode;
}

// Walks the array by hand because numbers and tables may be mixed in it. The caller checks that
// the key is present, since an absent one would fail here like a value of the wrong type.
std::vector<SetModeExpectation> SetModesList(ScenarioFields &Fields) {
  const toml::node *Node = Fields.Take("set_modes");
  const toml::array *Array = Node == nullptr ? nullptr : Node->as_array();
  const std::string Problem = "expected a list of mode numbers or { mode, status } tables ([] for no call)";
  if (Array == nullptr) Fields.Fail("set_modes", Problem);
  std::vector<SetModeExpectation> List;
  for (size_t I = 0; I < Array->size(); ++I) {
    const toml::node &Element = *Array->get(I);
    // NodeNumber also accepts numeric strings, so 2 and "2" both end here, with the status left
    // open.
    if (auto Mode = NodeNumber(Element, UINT32_MAX)) {
      List.push_back({static_cast<uint32_t>(*Mode), std::nullopt});
      continue;
    }
    const toml::table *Table = Element.as_table();
    if (Table == nullptr) Fields.Fail("set_modes", Problem);
    // A ScenarioFields for each element gives its failures the element's own path and lets
    // RejectUnknown judge that table's keys alone.
    ScenarioFields Entry(*Table, EntryPath(Fields.KeyPath("set_modes"), I));
    auto Mode = Entry.OptNumber("mode", UINT32_MAX);
    if (!Mode) Entry.Fail("mode", "required: the mode number SetMode was given");
    SetModeExpectation Expect{static_cast<uint32_t>(*Mode), std::nullopt};
    if (Entry.Has("status")) Expect.Status = StatusField(Entry, "status");
    Entry.RejectUnknown();
    List.push_back(Expect);
  }
  return List;
}

} // namespace

std::vector<SetModeRecord> SetModesOf(const BootOutcome &Outcome) {
  std::vector<SetModeRecord> Calls;
  for (const BootEventRecord &Event : Outcome.Events) {
    if (Event.Name != kGraphicsSetModeEvent) continue;
    // A detail that does not parse adds no record, so it does not count as a call in the check
    // either.
    if (auto Record = ParseSetModeDetail(Event.Detail)) Calls.push_back(*Record);
  }
  return Calls;
}

uint32_t GraphicsModeAtEnd(const BootOutcome &Outcome) {
  uint32_t Mode = 0;
  for (const SetModeRecord &Call : SetModesOf(Outcome)) {
    // A failed call leaves the mode alone: 2 with success, then 3 with EFI_UNSUPPORTED, ends at 2.
    if (!EFI_ERROR(Call.Status)) Mode = Call.Mode;
  }
  return Mode;
}

nlohmann::json GraphicsJson(const BootOutcome &Outcome) {
  // Starting from an explicit array makes a boot without calls report [] instead of null.
  nlohmann::json Calls = nlohmann::json::array();
  for (const SetModeRecord &Call : SetModesOf(Outcome))
    Calls.push_back({{"mode", Call.Mode}, {"status", StatusHex(Call.Status)}});
  return {{"mode", GraphicsModeAtEnd(Outcome)}, {"set_modes", Calls}};
}

std::optional<std::vector<GraphicsMode>> GraphicsModesField(ScenarioFields &Machine) {
  if (!Machine.Has("graphics_modes")) return std::nullopt;
  std::vector<GraphicsMode> Modes = Entries<GraphicsMode>(Machine, "graphics_modes", ModeFields);
  // An absent key has already returned nullopt, so an empty list here was written out and is
  // refused.
  if (Modes.empty() || Modes.size() > kMaxModes)
    Machine.Fail("graphics_modes", "a console has 1 to " + std::to_string(kMaxModes) + " modes");
  return Modes;
}

std::optional<GraphicsExpectation> GraphicsExpectationField(ScenarioFields &Fields) {
  const toml::table *Table = Fields.OptTable("graphics");
  if (Table == nullptr) {
    // A value of another type, such as graphics = 2, must not pass for an absent key, or the
    // expectation would go unchecked.
    if (Fields.Has("graphics")) Fields.Fail("graphics", "expected a table: { mode = N, set_modes = [...] }");
    return std::nullopt;
  }
  ScenarioFields Graphics(*Table, Fields.KeyPath("graphics"));
  GraphicsExpectation Expect;
  if (auto Mode = Graphics.OptNumber("mode", UINT32_MAX)) Expect.Mode = static_cast<uint32_t>(*Mode);
  if (Graphics.Has("set_modes")) Expect.SetModes = SetModesList(Graphics);
  Graphics.RejectUnknown();
  return Expect;
}

// Adds one result for each key the scenario gave, so an empty graphics table adds none.
std::vector<ExpectationResult> CheckGraphicsExpectation(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                        const BootOutcome &Outcome) {
  std::vector<ExpectationResult> Results;
  if (!Expect.Graphics) return Results;
  const std::vector<SetModeRecord> Calls = SetModesOf(Outcome);
  const std::string CallsText =
      Joined(Calls, [](const SetModeRecord &Call) { return SetModeText(Call.Mode, Call.Status); });
  if (Expect.Graphics->Mode) {
    const uint32_t Mode = GraphicsModeAtEnd(Outcome);
    Results.push_back({Boot, "graphics mode", Mode == *Expect.Graphics->Mode, std::to_string(*Expect.Graphics->Mode),
                       std::to_string(Mode), "SetMode calls: " + CallsText});
  }
  if (Expect.Graphics->SetModes) {
    const std::vector<SetModeExpectation> &Wanted = *Expect.Graphics->SetModes;
    bool Ok = Calls.size() == Wanted.size();
    // Ok in the loop condition keeps Wanted[I] in range: lists of different length never enter the
    // loop. A wanted 2 without a status accepts a call to mode 2 whatever it returned.
    for (size_t I = 0; Ok && I < Calls.size(); ++I)
      Ok = Calls[I].Mode == Wanted[I].Mode && (!Wanted[I].Status || *Wanted[I].Status == Calls[I].Status);
    Results.push_back(
        {Boot, "graphics SetMode calls", Ok,
         Joined(Wanted, [](const SetModeExpectation &Call) { return SetModeText(Call.Mode, Call.Status); }), CallsText,
         ""});
  }
  return Results;
}

} // namespace qv::host::qvsim
