/*
 * Recovers from a boot's events which options were launched and which status codes were reported,
 * and sets them against the scenario's expectations. LaunchesOf and StatusCodesOf filter events by
 * name and parse their detail text in event order; the JSON writers and CheckLaunchExpectations
 * both start from these records. The expectation readers return nullopt for an absent key, and the
 * check then adds no result for it. SecureBootField stands apart: it reads the trusted image names
 * and touches no events.
 */
#include "ScenarioLaunch.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "ScenarioParts.h"
#include "StatusText.h"

namespace qv::host::qvsim {
namespace {

constexpr const char *kLaunchEvent = "BootManager.Launch";

// Pads to eight digits, so 1 becomes 0x00000001; those ten characters and the terminator fit the
// buffer.
std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08" PRIX32, Value);
  return Text;
}

// "Boot0003 BootNext 0x0 none[ EXIT TEXT]", as the boot manager stand-in writes it.
std::optional<LaunchRecord> ParseLaunchDetail(const std::string &Detail) {
  std::istringstream In(Detail);
  std::string Name, Source, Status, Current;
  // All four words are required, and the name has to be "Boot" plus four characters, so that
  // substr(4) turns "Boot0003" into "0003".
  if (!(In >> Name >> Source >> Status >> Current) || Name.size() != 8 || Name.rfind("Boot", 0) != 0)
    return std::nullopt;
  LaunchRecord Record;
  Record.Option = Name.substr(4);
  Record.Source = Source;
  // Base 16 accepts a leading 0x, so the prefix needs no stripping.
  Record.Status = std::strtoull(Status.c_str(), nullptr, 16);
  // "none" is stored as an empty string, the same form LaunchesExpectation gives it, so that the
  // two compare equal.
  Record.BootCurrent = Current == "none" ? "" : Current;
  std::string Rest;
  std::getline(In, Rest);
  // Extraction stopped right after the fourth word, so the rest begins with the separating space.
  // Just that one is removed; further spaces belong to the exit text. With nothing left, Rest
  // stays empty.
  if (!Rest.empty() && Rest[0] == ' ') Rest.erase(0, 1);
  Record.ExitData = Rest;
  return Record;
}

// Keeps the field order and wording of LaunchExpectationText, so the two sides of a failed result
// line up: "0003 BootNext 0x0 current none".
std::string LaunchText(const LaunchRecord &R) {
  return R.Option + " " + R.Source + " " + StatusHex(R.Status) + " current " +
         (R.BootCurrent.empty() ? "none" : R.BootCurrent) + (R.ExitData.empty() ? "" : " exit '" + R.ExitData + "'");
}

std::string StatusCodeText(uint32_t Type, uint32_t Value, uint32_t Instance) {
  return Hex32(Type) + "/" + Hex32(Value) + "/" + std::to_string(Instance);
}

// The option has to match; the other fields count only where the scenario gave them. An expected
// empty BootCurrent or ExitData is still a demand, met only by a launch that left none.
bool LaunchMatches(const LaunchExpectation &E, const LaunchRecord &R) {
  return E.Option == R.Option && (!E.Source || *E.Source == R.Source) && (!E.Status || *E.Status == R.Status) &&
         (!E.BootCurrent || *E.BootCurrent == R.BootCurrent) && (!E.ExitData || *E.ExitData == R.ExitData);
}

// Omits what the scenario left open, so an expected "0003" may stand beside a longer actual text
// and still match.
std::string LaunchExpectationText(const LaunchExpectation &E) {
  std::string Text = E.Option;
  if (E.Source) Text += " " + *E.Source;
  if (E.Status) Text += " " + StatusHex(*E.Status);
  if (E.BootCurrent) Text += " current " + (E.BootCurrent->empty() ? std::string("none") : *E.BootCurrent);
  if (E.ExitData) Text += " exit '" + *E.ExitData + "'";
  return Text;
}

template <class T, class F> std::string Joined(const std::vector<T> &Items, F &&Text) {
  std::string Out;
  for (const T &Item : Items)
    Out += (Out.empty() ? "" : "; ") + Text(Item);
  return Out.empty() ? "none" : Out;
}

// LaunchMatches compares options as text, so "000a" is refused here; otherwise it would quietly
// differ from "000A".
std::string FourHexDigits(ScenarioFields &Fields, std::string_view Key) {
  std::string Text = Fields.String(Key);
  bool Ok = Text.size() == 4 && Text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  if (!Ok) Fields.Fail(Key, "'" + Text + "' is not an option number of four upper-case hex digits (\"000A\")");
  return Text;
}

} // namespace

std::vector<StatusCodeRecord> StatusCodesOf(const BootOutcome &Outcome) {
  std::vector<StatusCodeRecord> Codes;
  for (const BootEventRecord &E : Outcome.Events) {
    if (E.Name != kStatusCodeEvent) continue;
    if (auto Record = ParseStatusCodeDetail(E.Detail)) Codes.push_back(*Record);
  }
  return Codes;
}

std::vector<LaunchRecord> LaunchesOf(const BootOutcome &Outcome) {
  std::vector<LaunchRecord> Launches;
  for (const BootEventRecord &E : Outcome.Events) {
    if (E.Name != kLaunchEvent) continue;
    // A detail that does not parse adds no record and so drops out of the count that the check
    // compares.
    if (auto Record = ParseLaunchDetail(E.Detail)) Launches.push_back(*Record);
  }
  return Launches;
}

nlohmann::json StatusCodesJson(const BootOutcome &Outcome) {
  nlohmann::json List = nlohmann::json::array();
  for (const StatusCodeRecord &R : StatusCodesOf(Outcome))
    List.push_back({{"type", Hex32(R.Type)}, {"value", Hex32(R.Value)}, {"instance", R.Instance}});
  return List;
}

nlohmann::json LaunchesJson(const BootOutcome &Outcome) {
  nlohmann::json List = nlohmann::json::array();
  for (const LaunchRecord &R : LaunchesOf(Outcome)) {
    // A launch that left no BootCurrent is written as null, while missing exit data stays an empty
    // string.
    List.push_back({{"option", R.Option},
                    {"source", R.Source},
                    {"status", StatusHex(R.Status)},
                    {"exit_data", R.ExitData},
                    {"boot_current", R.BootCurrent.empty() ? nlohmann::json(nullptr) : nlohmann::json(R.BootCurrent)}});
  }
  return List;
}

std::optional<std::vector<ExpectedStatusCode>> StatusCodesExpectation(ScenarioFields &Fields) {
  if (!Fields.Has("status_codes")) return std::nullopt;
  return Entries<ExpectedStatusCode>(Fields, "status_codes", [](ScenarioFields &Entry) {
    ExpectedStatusCode Code;
    auto Type = Entry.OptNumber("type", UINT32_MAX);
    auto Value = Entry.OptNumber("value", UINT32_MAX);
    if (!Type) Entry.Fail("type", "required: the status code type (0x00000001, 0x40000002)");
    if (!Value) Entry.Fail("value", "required: the status code value (0x03051002)");
    Code.Type = static_cast<uint32_t>(*Type);
    Code.Value = static_cast<uint32_t>(*Value);
    // Unlike a launch's optional fields, an instance left out is not ignored: it is compared as 0.
    Code.Instance = static_cast<uint32_t>(Entry.OptNumber("instance", UINT32_MAX).value_or(0));
    return Code;
  });
}

std::optional<std::vector<LaunchExpectation>> LaunchesExpectation(ScenarioFields &Fields) {
  if (!Fields.Has("launches")) return std::nullopt;
  return Entries<LaunchExpectation>(Fields, "launches", [](ScenarioFields &Entry) {
    LaunchExpectation Launch;
    Launch.Option = FourHexDigits(Entry, "option");
    Launch.Source = Entry.OptString("source");
    if (Launch.Source && *Launch.Source != "BootNext" && *Launch.Source != "BootOrder")
      Entry.Fail("source", "'" + *Launch.Source + "' is not BootNext or BootOrder");
    if (Entry.Has("status")) Launch.Status = StatusField(Entry, "status");
    if (auto Current = Entry.OptString("boot_current")) {
      // Folds "none" into the empty string that ParseLaunchDetail stores.
      Launch.BootCurrent = *Current == "none" ? "" : *Current;
      // Called for its check alone, so a malformed number fails at its line in the scenario and
      // not later as a mismatch. An empty string fails too, which leaves "none" as the way to
      // expect no BootCurrent.
      if (*Current != "none") (void)FourHexDigits(Entry, "boot_current");
    }
    // exit_data = "" expects a launch without exit text; leaving the key out accepts any text.
    Launch.ExitData = Entry.OptString("exit_data");
    return Launch;
  });
}

std::optional<std::vector<std::string>> SecureBootField(ScenarioFields &Fields) {
  const toml::table *Table = Fields.OptTable("secure_boot");
  if (Table == nullptr) return std::nullopt;
  ScenarioFields SecureBoot(*Table, Fields.KeyPath("secure_boot"));
  auto Trusted = SecureBoot.OptStringList("trusted");
  // Only a missing list fails. trusted = [] is accepted and returns an empty list, which differs
  // from the nullopt of an absent table.
  if (!Trusted) SecureBoot.Fail("trusted", "required: the image file names that authenticate (\"bootmgfw.efi\")");
  for (const std::string &Name : *Trusted) {
    // Both separators are refused, so "EFI/Boot/bootx64.efi" fails while "bootx64.efi" passes.
    if (Name.empty() || Name.find_first_of("\\/") != std::string::npos)
      SecureBoot.Fail("trusted", "'" + Name + "' is not a file name without directories");
  }
  SecureBoot.RejectUnknown();
  return Trusted;
}

std::vector<ExpectationResult> CheckLaunchExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                       const BootOutcome &Outcome) {
  std::vector<ExpectationResult> Results;
  if (Expect.StatusCodes) {
    std::vector<StatusCodeRecord> Actual = StatusCodesOf(Outcome);
    // The lists must agree in length and order. The length test also guards the indexing, since
    // the loop does not start once Ok is false.
    bool Ok = Actual.size() == Expect.StatusCodes->size();
    for (size_t I = 0; Ok && I < Actual.size(); ++I) {
      const ExpectedStatusCode &E = (*Expect.StatusCodes)[I];
      Ok = E.Type == Actual[I].Type && E.Value == Actual[I].Value && E.Instance == Actual[I].Instance;
    }
    Results.push_back(
        {Boot, "status codes", Ok,
         Joined(*Expect.StatusCodes,
                [](const ExpectedStatusCode &C) { return StatusCodeText(C.Type, C.Value, C.Instance); }),
         Joined(Actual, [](const StatusCodeRecord &C) { return StatusCodeText(C.Type, C.Value, C.Instance); }), ""});
  }
  if (Expect.Launches) {
    std::vector<LaunchRecord> Actual = LaunchesOf(Outcome);
    bool Ok = Actual.size() == Expect.Launches->size();
    for (size_t I = 0; Ok && I < Actual.size(); ++I)
      Ok = LaunchMatches((*Expect.Launches)[I], Actual[I]);
    Results.push_back(
        {Boot, "launches", Ok, Joined(*Expect.Launches, LaunchExpectationText), Joined(Actual, LaunchText), ""});
  }
  if (Expect.ImagesNotStarted) {
    auto Names = [](const std::vector<std::string> &List) {
      return Joined(List, [](const std::string &N) { return N; });
    };
    // Whole vectors are compared, so order and repeats matter, and an expected empty list fails as
    // soon as one image was left unstarted.
    Results.push_back({Boot, "images loaded but never started", Outcome.ImagesNotStarted == *Expect.ImagesNotStarted,
                       Names(*Expect.ImagesNotStarted), Names(Outcome.ImagesNotStarted), ""});
  }
  return Results;
}

} // namespace qv::host::qvsim
