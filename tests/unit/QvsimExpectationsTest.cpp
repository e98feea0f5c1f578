// The expectation kinds about what a boot left installed, registered, recorded and written: events
// by detail and in order, protocols by name or GUID, HII package lists, NV writes and an unchanged
// store; how a scenario writes them, and what a failure prints.
#include <gtest/gtest.h>

#include "FeatureQuery.h"
#include "qvsim/Expectations.h"
#include "qvsim/ScenarioParser.h"
#include "uefi/Uefi.h"

namespace qv::host::qvsim {
namespace {

// Feeds a hand-made BootOutcome to CheckExpectations and compares the verdicts and the text
// ExpectationText prints. StandInOutcome supplies one boot whose events, handles, writes and
// variables are chosen so that each kind can be both met and missed. The tables set one kind at a
// time, and the tests after them compare whole failure messages. A comparison with the previous
// boot also needs that boot's variables, passed as the last argument. The final test checks the
// step before all this, how ParseScenario turns TOML into the same Expectations and where it
// reports errors.
const EFI_GUID kList = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Non-volatile (1), boot service (2) and runtime (4) together. The 6 used below lacks the
// non-volatile bit, and the 3 lacks runtime.
constexpr uint32_t kNvBsRt = 7;

BootOutcome StandInOutcome() {
  BootOutcome Out;
  Out.Index = 1;
  // "Installed" occurs twice with different details, so the tests can tell a match by name from a
  // match by name and detail. The last detail holds a backslash and an n, not a line break, and so
  // prints on one line.
  Out.Events = {{"Installed", "FeatureQuery", 1},
                {"EndOfDxe", "", 2},
                {"Installed", "StartTrigger", 3},
                {"ReadyToBoot", "", 4},
                {"SetSlotString", "124: a\\nb", 5}};
  // One protocol on each handle: a check has to look through all handles to find both.
  Out.Handles = {{1, {}, {FEATURE_QUERY_PROTOCOL::Guid}}, {2, {}, {EFI_LOADED_IMAGE_PROTOCOL::Guid}}};
  Out.HiiPackageLists = {kList};
  // Deleting a volatile variable is no NV write, though it is a deletion.
  Out.VariablesWritten = {{u"Count", kList, kNvBsRt, 4, EFI_SUCCESS, false, "", true},
                          {u"Gone", kList, 0, 0, EFI_SUCCESS, true, "", true},
                          {u"Scratch", kList, 6, 1, EFI_SUCCESS, false, "", false},
                          {u"Temp", kList, 0, 0, EFI_SUCCESS, true, "", false}};
  // Has to agree with the list above: the writes of Count and Gone are marked as non-volatile,
  // those of Scratch and Temp are not.
  Out.NvWrites = 2;
  // Against the list at the end, Count changes from 1 to 2, Gone disappears and Same stays, which
  // makes two differences. Scratch is new but volatile and does not count.
  Out.VariablesAtStart = {{u"Count", kList, kNvBsRt, {1}}, {u"Gone", kList, kNvBsRt, {9}}, {u"Same", kList, 7, {5}}};
  Out.Variables = {{u"Count", kList, kNvBsRt, {2}}, {u"Same", kList, 7, {5}}, {u"Scratch", kList, 6, {0}}};
  return Out;
}

// Checks Out as boot 1 with its own variables as the final store. No previous boot is passed, so
// this helper does not suit SameAsPreviousBoot.
std::vector<ExpectationResult> Check(const Expectations &Expect, const BootOutcome &Out) {
  return CheckExpectations(Expect, 1, Out, Out.Variables);
}

struct Case {
  const char *What;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*Set)(Expectations &);
  bool Ok;
};

// Each row sets exactly one expectation, which the test relies on when it asks for a single
// result.
const Case kCases[] = {
    {"event by name", [](Expectations &E) { E.EventsPresent = {{"SetSlotString"}}; }, true},
    {"event by detail",
     [](Expectations &E) {
       E.EventsPresent = {{"Installed", "StartTrigger"}};
     },
     true},
    {"detail is exact",
     [](Expectations &E) {
       // "Start" is the beginning of a recorded detail, yet it must not match.
       E.EventsPresent = {{"Installed", "Start"}};
     },
     false},
    {"absent by detail",
     [](Expectations &E) {
       // Other "Installed" events are there; only one with this very detail would break the
       // expectation.
       E.EventsAbsent = {{"Installed", "FullBootMarker"}};
     },
     true},
    {"absent by detail, there",
     [](Expectations &E) {
       E.EventsAbsent = {{"Installed", "FeatureQuery"}};
     },
     false},
    {"in order, others between",
     [](Expectations &E) {
       // Matches the first, second and fourth events; the "StartTrigger" one between them is
       // passed over.
       E.EventsSequence = {{"Installed", "FeatureQuery"}, {"EndOfDxe"}, {"ReadyToBoot"}};
     },
     true},
    {"out of order",
     [](Expectations &E) {
       // Both events were recorded, but ReadyToBoot is the fourth and StartTrigger the third.
       E.EventsSequence = {{"ReadyToBoot"}, {"Installed", "StartTrigger"}};
     },
     false},
    {"one event twice",
     [](Expectations &E) {
       // EndOfDxe was recorded once, and one event cannot serve two steps of the sequence.
       E.EventsSequence = {{"EndOfDxe"}, {"EndOfDxe"}};
     },
     false},
    {"protocol present", [](Expectations &E) { E.ProtocolsPresent = {FEATURE_QUERY_PROTOCOL::Guid}; }, true},
    {"protocol absent, there", [](Expectations &E) { E.ProtocolsAbsent = {EFI_LOADED_IMAGE_PROTOCOL::Guid}; }, false},
    {"protocol absent", [](Expectations &E) { E.ProtocolsAbsent = {kList}; }, true},
    {"HII list present", [](Expectations &E) { E.HiiPackagesPresent = {kList}; }, true},
    {"HII list absent, there", [](Expectations &E) { E.HiiPackagesAbsent = {kList}; }, false},
    {"nv writes", [](Expectations &E) { E.NvWrites = 2; }, true},
    {"nv writes, other count", [](Expectations &E) { E.NvWrites = 0; }, false},
    {"unchanged, changed", [](Expectations &E) { E.VariablesUnchanged = true; }, false},
    {"changed", [](Expectations &E) { E.VariablesUnchanged = false; }, true},
};

TEST(QvsimEndOfBootExpectations, NewKindsAreCheckedAgainstTheBoot) {
  for (const Case &C : kCases) {
    Expectations Expect;
    C.Set(Expect);
    // Holds for the rows that set 0 or false as well: a value that was given counts, whatever it
    // is.
    EXPECT_FALSE(Expect.Empty()) << C.What;
    auto Results = Check(Expect, StandInOutcome());
    ASSERT_EQ(Results.size(), 1u) << C.What;
    EXPECT_EQ(Results[0].Ok, C.Ok) << C.What << ": " << ExpectationText(Results[0]);
  }
}

// Only non-volatile variables count, and the volatile one the boot made is no difference.
TEST(QvsimEndOfBootExpectations, AStoreThatEndsAsItBeganIsUnchanged) {
  BootOutcome Out = StandInOutcome();
  // Starts from equal stores and adds a volatile variable, so the only difference is one the check
  // has to ignore.
  Out.Variables = Out.VariablesAtStart;
  Out.Variables.push_back({u"Scratch", kList, 6, {0}});
  Expectations Expect;
  Expect.VariablesUnchanged = true;
  auto Results = Check(Expect, Out);
  ASSERT_EQ(Results.size(), 1u);
  EXPECT_EQ(ExpectationText(Results[0]), "ok   boot 1: non-volatile variables = unchanged\n");
}

TEST(QvsimEndOfBootExpectations, FailuresShowWhatTheBootHad) {
  Expectations Expect;
  Expect.VariablesUnchanged = true;
  // Same and Scratch do not appear: the first is unchanged and the second is volatile. Attributes
  // are shown on both sides of a change, since they are compared too.
  EXPECT_EQ(ExpectationText(Check(Expect, StandInOutcome())[0]),
            "FAIL boot 1: non-volatile variables\n"
            "       expected: unchanged\n"
            "       actual:   2 differences\n"
            "       (changed '12345678-9ABC-DEF0-0102-030405060708:Count' NV|BS|RT 01 -> NV|BS|RT 02\n"
            "        removed '12345678-9ABC-DEF0-0102-030405060708:Gone' NV|BS|RT 09)\n");

  // Cleared before each new kind, so that result 0 belongs to the expectation set next.
  Expect = {};
  // FeatureQuery was installed before EndOfDxe, so the search that goes on after EndOfDxe does not
  // find it.
  Expect.EventsSequence = {{"EndOfDxe"}, {"Installed", "FeatureQuery"}};
  // The message names the step that was not found and the one it should have followed, then lists
  // the boot's events in recorded order.
  EXPECT_EQ(ExpectationText(Check(Expect, StandInOutcome())[0]),
            "FAIL boot 1: events in order: 'EndOfDxe', 'Installed' detail 'FeatureQuery'\n"
            "       expected: in this order\n"
            "       actual:   'Installed' detail 'FeatureQuery' not recorded after 'EndOfDxe'\n"
            "       (events of this boot:\n"
            "        Installed 'FeatureQuery'\n"
            "        EndOfDxe\n"
            "        Installed 'StartTrigger'\n"
            "        ReadyToBoot\n"
            "        SetSlotString '124: a\\nb')\n");

  Expect = {};
  Expect.EventsPresent = {{"Installed", "FullBootMarker"}};
  // The name was recorded with other details, so the message lists those, which helps to spot a
  // misspelt detail.
  EXPECT_EQ(ExpectationText(Check(Expect, StandInOutcome())[0]),
            "FAIL boot 1: event 'Installed' detail 'FullBootMarker'\n"
            "       expected: recorded\n"
            "       actual:   not recorded\n"
            "       (details of 'Installed' in this boot: 'FeatureQuery', 'StartTrigger')\n");

  Expect = {};
  Expect.NvWrites = 1;
  Expect.ProtocolsPresent = {EFI_DEVICE_PATH_PROTOCOL::Guid};
  auto Results = Check(Expect, StandInOutcome());
  // The results come in the checker's own order: the protocol is reported before the NV writes,
  // although it was set after them.
  ASSERT_EQ(Results.size(), 2u);
  EXPECT_EQ(ExpectationText(Results[0]), "FAIL boot 1: protocol DevicePath (09576E91-6D3F-11D2-8E39-00A0C969723B)\n"
                                         "       expected: installed\n"
                                         "       actual:   not installed\n");
  // The writes that were counted are named, with the deletion marked. Scratch and Temp are
  // volatile and left out.
  EXPECT_EQ(ExpectationText(Results[1]), "FAIL boot 1: nv writes\n"
                                         "       expected: 1\n"
                                         "       actual:   2\n"
                                         "       (written: 12345678-9ABC-DEF0-0102-030405060708:Count, "
                                         "12345678-9ABC-DEF0-0102-030405060708:Gone (deleted))\n");
}

// The previous boot's end against this one's: only non-volatile variables, by name or by prefix, with
// attributes and data; a selector that matches nothing in either boot fails.
TEST(QvsimEndOfBootExpectations, SameAsThePreviousBootComparesTheSelectedNonVolatileVariables) {
  const EFI_GUID &Global = gEfiGlobalVariableGuid;
  // Compared with the list below, Boot0002 goes from 0xB to 0xC, Boot0003 is added, and QvMark
  // keeps its data but loses the runtime attribute. BootCurrent is equal in both lists but
  // volatile.
  const std::vector<Variable> Previous = {{u"BootOrder", Global, kNvBsRt, {1, 0}},
                                          {u"Boot0001", Global, kNvBsRt, {0xA}},
                                          {u"Boot0002", Global, kNvBsRt, {0xB}},
                                          {u"BootCurrent", Global, 6, {1, 0}},
                                          {u"QvMark", kList, kNvBsRt, {1}}};
  BootOutcome Out = StandInOutcome();
  Out.Variables = {{u"BootOrder", Global, kNvBsRt, {1, 0}}, {u"Boot0001", Global, kNvBsRt, {0xA}},
                   {u"Boot0002", Global, kNvBsRt, {0xC}},   {u"Boot0003", Global, kNvBsRt, {0xD}},
                   {u"BootCurrent", Global, 6, {1, 0}},     {u"QvMark", kList, 3, {1}}};
  const struct {
    VariableSelector Select;
    bool Ok;
    const char *Actual;
  } kCases[] = {
      {{u"BootOrder", false, Global}, true, "the same"},
      {{u"Boot0001", false, Global}, true, "the same"},
      {{u"Boot0002", false, Global}, false, "1 differences"},
      {{u"Boot0003", false, Global}, false, "1 differences"},
      {{u"Boot", true, Global}, false, "2 differences"},
      {{u"Boot000", true, Global}, false, "2 differences"},
      {{u"BootOrder", true, Global}, true, "the same"},
      {{u"QvMark", false, kList}, false, "1 differences"},
      {{u"BootCurrent", false, Global}, false, "no such variable in either boot"},
      {{u"BootOrder", false, kList}, false, "no such variable in either boot"},
  };
  for (const auto &Case : kCases) {
    Expectations Expect;
    // One selector gives one result, however many variables it picks.
    Expect.SameAsPreviousBoot = {Case.Select};
    // Checked as boot 2, with the previous boot's variables passed by pointer.
    auto Results = CheckExpectations(Expect, 2, Out, Out.Variables, &Previous);
    ASSERT_EQ(Results.size(), 1u);
    std::string Shown = ExpectationText(Results[0]);
    EXPECT_EQ(Results[0].Ok, Case.Ok) << Shown;
    EXPECT_EQ(Results[0].Actual, Case.Actual) << Shown;
  }

  Expectations Expect;
  Expect.SameAsPreviousBoot = {{u"Boot", true, Global}};
  // A prefix selector is printed with a star after it, and a variable found only in the later boot
  // is listed as added.
  EXPECT_EQ(ExpectationText(CheckExpectations(Expect, 2, Out, Out.Variables, &Previous)[0]),
            "FAIL boot 2: variables '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Boot*' as the previous boot left them\n"
            "       expected: the same\n"
            "       actual:   2 differences\n"
            "       (changed '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Boot0002' NV|BS|RT 0b -> NV|BS|RT 0c\n"
            "        added '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Boot0003' NV|BS|RT 0d)\n");
  // With a null pointer there is nothing to compare, and the expectation fails instead of passing
  // unchecked.
  auto Alone = CheckExpectations(Expect, 1, Out, Out.Variables, nullptr);
  EXPECT_FALSE(Alone[0].Ok);
  EXPECT_EQ(Alone[0].Actual, "no previous boot to compare with");
}

TEST(QvsimEndOfBootExpectations, ScenariosWriteThemInEitherForm) {
  std::string Error;
  // The raw string begins with a line break, so [expect] stands on the second line of the text.
  auto S = ParseScenario(R"(
[expect]
events_present = ["EndOfDxe", { name = "Installed", detail = "StartTrigger" }]
events_absent = [{ name = "InstallFailed" }]
events_sequence = ["EndOfDxe", { name = "Installed", detail = "" }]
protocols_present = ["FeatureQuery", "2303a642-7ccc-4ac4-ba62-855fd442fd39"]
protocols_absent = ["FullBootMarker"]
hii_packages_present = ["12345678-9ABC-DEF0-0102-030405060708"]
hii_packages_absent = ["qv"]
nv_writes = 0
variables_unchanged = true
variables_same_as_previous_boot = [{ name = "BootOrder", guid = "global" }, { name_prefix = "Boot", guid = "global" }]
)",
                         "t.toml", Error);
  ASSERT_TRUE(S) << Error;
  // Refers into S, which has to stay alive for the checks below.
  const Expectations &E = S->Expect;
  ASSERT_EQ(E.EventsPresent.size(), 2u);
  // An event written as a plain string has no detail at all, and such an entry matches the event
  // whatever its detail is.
  EXPECT_FALSE(E.EventsPresent[0].Detail);
  EXPECT_EQ(E.EventsPresent[1].Detail, "StartTrigger");
  // Empty and not given are different: this entry asks for an event whose detail is empty.
  EXPECT_EQ(E.EventsSequence[1].Detail, "") << "an empty detail is a detail";
  // The name and the GUID in lower case lead to the same value, and the repeated entry is kept.
  EXPECT_EQ(E.ProtocolsPresent, (std::vector<EFI_GUID>{FEATURE_QUERY_PROTOCOL::Guid, FEATURE_QUERY_PROTOCOL::Guid}));
  EXPECT_EQ(E.HiiPackagesPresent, std::vector<EFI_GUID>{kList});
  // An explicit 0 must arrive as a set value, since it asks for a boot without NV writes; left
  // out, it would check nothing.
  EXPECT_EQ(E.NvWrites, 0u);
  EXPECT_EQ(E.VariablesUnchanged, true);
  ASSERT_EQ(E.SameAsPreviousBoot.size(), 2u);
  EXPECT_EQ(E.SameAsPreviousBoot[0].Name, u"BootOrder");
  EXPECT_FALSE(E.SameAsPreviousBoot[0].Prefix);
  EXPECT_EQ(E.SameAsPreviousBoot[0].Guid, gEfiGlobalVariableGuid);
  // For name_prefix the same Name field holds the prefix, and only the Prefix flag tells the two
  // forms apart.
  EXPECT_EQ(E.SameAsPreviousBoot[1].Name, u"Boot");
  EXPECT_TRUE(E.SameAsPreviousBoot[1].Prefix);

  const struct {
    const char *Text;
    const char *Error;
  } kBad[] = {
      {"[expect]\nevents_sequence = [{ nam = \"EndOfDxe\" }]\n", "t.toml:2: expect.events_sequence[1].nam"},
      {"[expect]\nevents_present = [{ detail = \"x\" }]\n", "t.toml:2: expect.events_present[1].name: missing"},
      {"[expect]\nevents_absent = \"Watchdog\"\n", "t.toml:2: expect.events_absent: expected a list"},
      {"[expect]\nprotocols_present = [\"FeatureQueri\"]\n", "t.toml:2: expect.protocols_present: 'FeatureQueri'"},
      {"[expect]\nhii_packages_present = [\"FeatureQuery\"]\n", "t.toml:2: expect.hii_packages_present:"},
      {"[expect]\nnv_writes = -1\n", "t.toml:2: expect.nv_writes:"},
      {"[expect]\nvariables_unchanged = 1\n", "t.toml:2: expect.variables_unchanged:"},
      {"[expect]\nvariables_same_as_previous_boot = [{ name = \"A\", name_prefix = \"A\", guid = \"qv\" }]\n",
       "t.toml:2: expect.variables_same_as_previous_boot[1].name: give either name or name_prefix"},
      {"[expect]\nvariables_same_as_previous_boot = [{ guid = \"qv\" }]\n",
       "t.toml:2: expect.variables_same_as_previous_boot[1].name: give either"},
      {"[expect]\nvariables_same_as_previous_boot = [{ name = \"A\" }]\n",
       "t.toml:2: expect.variables_same_as_previous_boot[1].guid:"},
  };
  for (const auto &Bad : kBad) {
    EXPECT_FALSE(ParseScenario(Bad.Text, "t.toml", Error)) << Bad.Text;
    // rfind from position 0 tests for a beginning: place and key have to match, while the wording
    // after them is free.
    EXPECT_EQ(Error.rfind(Bad.Error, 0), 0u) << Bad.Text << "-> " << Error;
  }
}

} // namespace
} // namespace qv::host::qvsim
