// The scenario's graphics modes and `graphics` expectation: what a well-formed one becomes, where a
// malformed one is reported, and which boots the expectation holds for.
#include <gtest/gtest.h>

#include "qvsim/ScenarioGraphics.h"
#include "qvsim/ScenarioParser.h"

namespace qv::host::qvsim {
namespace {

// Follows graphics settings from scenario text to verdict. ParseScenario turns the TOML into modes
// and an expectation or fails with the offending key in its error text; CheckGraphicsExpectation
// then holds such an expectation against the events recorded for a boot. The last test builds its
// expectations and events by hand, so it does not depend on the parser.
TEST(ScenarioGraphics, ModesAndExpectation) {
  const char *Text = R"(
[machine]
name = "m"
graphics_modes = [{ width = 800, height = 600 }, { width = 1920, height = 1080, status = "EFI_DEVICE_ERROR" }]

[expect]
graphics = { mode = 1, set_modes = [1, { mode = 0, status = "EFI_UNSUPPORTED" }] }
)";
  std::string Error;
  std::optional<Scenario> Parsed = ParseScenario(Text, "t.toml", Error);
  ASSERT_TRUE(Parsed.has_value()) << Error;
  ASSERT_TRUE(Parsed->GraphicsModes.has_value());
  ASSERT_EQ(Parsed->GraphicsModes->size(), 2u);
  EXPECT_EQ((*Parsed->GraphicsModes)[0].Width, 800u);
  EXPECT_EQ((*Parsed->GraphicsModes)[0].Height, 600u);
  // The entry gives no status, so success is the default.
  EXPECT_EQ((*Parsed->GraphicsModes)[0].QueryStatus, EFI_SUCCESS);
  EXPECT_EQ((*Parsed->GraphicsModes)[1].QueryStatus, EFI_DEVICE_ERROR);
  ASSERT_TRUE(Parsed->Expect.Graphics.has_value());
  EXPECT_EQ(Parsed->Expect.Graphics->Mode, 1u);
  ASSERT_TRUE(Parsed->Expect.Graphics->SetModes.has_value());
  ASSERT_EQ(Parsed->Expect.Graphics->SetModes->size(), 2u);
  // A bare number asks for the mode alone and leaves the status open, whereas the table form pins
  // it.
  EXPECT_FALSE((*Parsed->Expect.Graphics->SetModes)[0].Status.has_value());
  EXPECT_EQ((*Parsed->Expect.Graphics->SetModes)[1].Status, EFI_UNSUPPORTED);

  // An empty list is a real demand, that SetMode is not called, and must stay distinct from a
  // missing one.
  Parsed = ParseScenario("[machine]\nname = \"m\"\n[expect]\ngraphics = { set_modes = [] }\n", "t.toml", Error);
  ASSERT_TRUE(Parsed.has_value()) << Error;
  EXPECT_FALSE(Parsed->GraphicsModes.has_value()) << "the console's own mode";
  EXPECT_FALSE(Parsed->Expect.Graphics->Mode.has_value());
  EXPECT_TRUE(Parsed->Expect.Graphics->SetModes->empty());
  // An expectation that consists of an empty list still counts as given, otherwise it would be
  // skipped.
  EXPECT_FALSE(Parsed->Expect.Empty());
}

TEST(ScenarioGraphics, MalformedKeysAreRefusedByName) {
  // Key is the path the error must name. List positions in it count from 1, so the first mode is
  // graphics_modes[1].
  const struct {
    const char *Text;
    const char *Key;
  } Cases[] = {
      {"[machine]\nname = \"m\"\ngraphics_modes = []\n", "machine.graphics_modes"},
      {"[machine]\nname = \"m\"\ngraphics_modes = [{ height = 600 }]\n", "machine.graphics_modes[1].width"},
      {"[machine]\nname = \"m\"\ngraphics_modes = [{ width = 800, height = 0 }]\n", "machine.graphics_modes[1].height"},
      {"[machine]\nname = \"m\"\ngraphics_modes = [{ width = 99999, height = 600 }]\n",
       "machine.graphics_modes[1].width"},
      {"[machine]\nname = \"m\"\ngraphics_modes = [{ width = 8, height = 6, status = \"EFI_WARN_STALE_DATA\" }]\n",
       "machine.graphics_modes[1].status"},
      {"[machine]\nname = \"m\"\ngraphics_modes = [{ width = 8, height = 6, fail = true }]\n",
       "machine.graphics_modes[1].fail"},
      {"[expect]\ngraphics = 2\n", "expect.graphics"},
      {"[expect]\ngraphics = { set_modes = 2 }\n", "expect.graphics.set_modes"},
      {"[expect]\ngraphics = { set_modes = [\"two\"] }\n", "expect.graphics.set_modes"},
      {"[expect]\ngraphics = { set_modes = [{ status = 0 }] }\n", "expect.graphics.set_modes[1].mode"},
      {"[expect]\ngraphics = { modes = [] }\n", "expect.graphics.modes"},
  };
  for (const auto &Case : Cases) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    // Searching for the path keeps the test independent of the rest of the wording.
    EXPECT_NE(Error.find(Case.Key), std::string::npos) << Case.Text << "\n-> " << Error;
  }
  std::string Error;
  std::string TooMany = "[machine]\nname = \"m\"\ngraphics_modes = [";
  // Each of the 33 entries is valid by itself, so the refusal can come only from their number.
  for (int I = 0; I < 33; ++I)
    TooMany += "{ width = 8, height = 6 },";
  TooMany += "]\n";
  EXPECT_FALSE(ParseScenario(TooMany, "t.toml", Error).has_value());
  EXPECT_NE(Error.find("machine.graphics_modes"), std::string::npos) << Error;
}

// A boot whose SetMode calls were 2 (refused), then 3; it ends in mode 3.
TEST(ScenarioGraphics, ExpectationHoldsOnlyForTheCallsMadeAndTheModeLeft) {
  BootOutcome Outcome;
  // The checker reads mode and status from the event text, "mode -> status". The ReadyToBoot event
  // in between must not count as a call or break the sequence.
  Outcome.Events = {{"GraphicsOutput.SetMode", "2 -> 0x8000000000000003", 0},
                    {"ReadyToBoot", "", 0},
                    {"GraphicsOutput.SetMode", "3 -> 0x0", 0}};
  const struct {
    const char *Name;
    GraphicsExpectation Expect;
    // One result comes back for each part that is given, so an expectation with both has two
    // verdicts and one without a mode has just the one for set_modes.
    std::vector<bool> Ok; // mode, then set_modes, for the parts given
  } Cases[] = {
      {"both calls, mode 3", {3, std::vector<SetModeExpectation>{{2, {}}, {3, EFI_SUCCESS}}}, {true, true}},
      {"the refused call's status", {{}, std::vector<SetModeExpectation>{{2, EFI_UNSUPPORTED}, {3, {}}}}, {true}},
      {"a refused call left no mode", {2, {}}, {false}},
      {"no call at all", {{}, std::vector<SetModeExpectation>{}}, {false}},
      {"one call too few", {{}, std::vector<SetModeExpectation>{{2, {}}}}, {false}},
      {"the calls in the other order", {{}, std::vector<SetModeExpectation>{{3, {}}, {2, {}}}}, {false}},
      {"a wrong status", {{}, std::vector<SetModeExpectation>{{2, EFI_SUCCESS}, {3, {}}}}, {false}},
  };
  for (const auto &Case : Cases) {
    Expectations Expect;
    Expect.Graphics = Case.Expect;
    std::vector<ExpectationResult> Results = CheckGraphicsExpectation(Expect, 1, Outcome);
    // Stops here on a wrong count, because the loop below uses the same index for both lists.
    ASSERT_EQ(Results.size(), Case.Ok.size()) << Case.Name;
    for (size_t I = 0; I < Results.size(); ++I)
      EXPECT_EQ(Results[I].Ok, Case.Ok[I]) << Case.Name << ": " << Results[I].What << " " << Results[I].Actual;
  }
  // The report keeps the refused call in its list, while the mode it gives is the last one that
  // took effect.
  EXPECT_EQ(GraphicsJson(Outcome).dump(),
            R"({"mode":3,"set_modes":[{"mode":2,"status":"0x8000000000000003"},{"mode":3,"status":"0x0"}]})");
  EXPECT_EQ(GraphicsJson(BootOutcome{}).dump(), R"({"mode":0,"set_modes":[]})") << "every boot starts in mode 0";
}

} // namespace
} // namespace qv::host::qvsim
