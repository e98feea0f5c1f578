// The dialog services in scenarios and in the stand-in's record: stages and the per-boot mode
// answer as the stand-in reads them back, the codes' seed, the parser's refusals, and malformed
// `dialog_answers` named by key.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "ServicesScenarioFixture.h"

namespace qv::host::qvsim {
namespace {

QV_SERVICES_SETTINGS Settings(const std::vector<uint8_t> &Record) { return KeptSettings(Record); }

// Shared by the first two tests. The top-level table leaves out ui_screen, which just boot 3 sets,
// and the third value of the answer list is false while boot 3 answers true, so an override that
// failed to apply would show.
constexpr const char *kDialogs = R"(
[services]
dialog_service = "entry"
confirm_code = { stage = "end_of_dxe" }
mode_query = { stage = "ready_to_boot", answer = [false, true, false, true] }

[[boot]]
index = 3
services = { ui_screen = "entry", mode_query = { stage = "entry", answer = true } }
)";

TEST(DialogServicesConfig, StagesAndThePerBootAnswerReachTheStandIn) {
  Scenario S = ParseOk(kDialogs);
  ASSERT_TRUE(S.Services);
  // Boots count from 1, so boot 2 takes the second value, true, and boot 9 runs past the four
  // values and keeps the fourth. Boot 3 is left out because it has a table of its own.
  const struct {
    uint32_t Boot;
    bool Suppressed;
  } Boots[] = {{1, false}, {2, true}, {4, true}, {9, true}};
  for (const auto &B : Boots) {
    QV_SERVICES_SETTINGS Got = Settings(ServicesRecord(*S.Services, B.Boot, 5));
    EXPECT_EQ(Got.DialogStage[QvDialogService], QvStageEntry);
    EXPECT_EQ(Got.DialogStage[QvDialogUiScreen], QvStageNever);
    EXPECT_EQ(Got.DialogStage[QvDialogConfirmCode], QvStageEndOfDxe);
    EXPECT_EQ(Got.DialogStage[QvDialogModeQuery], QvStageReadyToBoot);
    EXPECT_EQ(Got.PromptsSuppressed, B.Suppressed) << "boot " << B.Boot << ": past the list, the last value holds";
  }
  // Boot 3 replaces the mode query whole: one answer, its own stage.
  QV_SERVICES_SETTINGS Third = Settings(ServicesRecord(MergeServices(*S.Services, &*S.Boot[0].Services), 3, 5));
  EXPECT_EQ(Third.DialogStage[QvDialogUiScreen], QvStageEntry);
  EXPECT_EQ(Third.DialogStage[QvDialogModeQuery], QvStageEntry);
  EXPECT_TRUE(Third.PromptsSuppressed);

  // Each boot and each --seed gives the codes another seed.
  EXPECT_NE(Settings(ServicesRecord(*S.Services, 1, 5)).CodeSeed, Settings(ServicesRecord(*S.Services, 2, 5)).CodeSeed);
  // The boot stays at 1 here and the seed alone changes, from 5 to 6.
  EXPECT_NE(Settings(ServicesRecord(*S.Services, 1, 5)).CodeSeed, Settings(ServicesRecord(*S.Services, 1, 6)).CodeSeed);

  // Without any of the four keys there is no section, and nothing is installed.
  QV_SERVICES_SETTINGS None = Settings(ServicesRecord(ServicesTable{}));
  for (UINT8 Stage : None.DialogStage)
    EXPECT_EQ(Stage, QvStageNever);
}

TEST(DialogServicesConfig, BrokenDialogSectionsAreRefused) {
  Scenario S = ParseOk(kDialogs);
  const std::vector<uint8_t> Good = ServicesRecord(*S.Services);
  // The dialog section is the record's last: its header, then the fixed fields.
  const size_t Fixed = Good.size() - sizeof(QV_SERVICES_DIALOGS);
  // Each case overwrites one byte inside the section and leaves all lengths as they were, so the
  // refusal must come from the value itself.
  const struct {
    const char *Name;
    size_t Offset;
    uint8_t Value;
  } Cases[] = {
      {"a stage past ready_to_boot", offsetof(QV_SERVICES_DIALOGS, Stage) + 2, 4},
      {"an answer other than 0 or 1", offsetof(QV_SERVICES_DIALOGS, PromptsSuppressed), 2},
      {"a reserved byte", offsetof(QV_SERVICES_DIALOGS, Reserved) + 1, 1},
  };
  for (const auto &Case : Cases) {
    // A fresh copy for each case keeps earlier damage out of later ones.
    std::vector<uint8_t> Bad = Good;
    Bad[Fixed + Case.Offset] = Case.Value;
    QV_SERVICES_SETTINGS Out{};
    EXPECT_EQ(ParseServicesConfig(Bad.data(), Bad.size(), &Out), EFI_COMPROMISED_DATA) << Case.Name;
  }
  // A second dialog section.
  std::vector<uint8_t> Twice = Good;
  // Appends the section header together with its body. The source range is in Good, not Twice,
  // because growing a vector from its own iterators is undefined.
  Twice.insert(Twice.end(), Good.end() - sizeof(QV_SERVICES_DIALOGS) - sizeof(QV_SERVICES_SECTION), Good.end());
  uint32_t Total = uint32_t(Twice.size());
  // The total must cover the added bytes, or a length mismatch could cause the refusal instead of
  // the repeated section.
  std::memcpy(Twice.data() + offsetof(QV_SERVICES_CONFIG, TotalSize), &Total, sizeof(Total));
  QV_SERVICES_SETTINGS Out{};
  EXPECT_EQ(ParseServicesConfig(Twice.data(), Twice.size(), &Out), EFI_COMPROMISED_DATA);
}

TEST(DialogServicesConfig, AnswersInEveryFormAndMalformedOnesNamed) {
  Scenario S = ParseOk(R"(
dialog_answers = ["none", "Esc", "y", { keys = ["Down", "Enter"] }, { text = "ab", end = "F7" }, { code = "wrong" }]
[services]
dialog_service = "entry"
[[boot]]
index = 2
dialog_answers = []
)");
  ASSERT_EQ(S.DialogAnswers.size(), 6u);
  EXPECT_EQ(S.DialogAnswers[0].Kind, DialogAnswer::Form::None);
  // Named keys are compared by scan code and printable ones by character.
  EXPECT_EQ(S.DialogAnswers[1].Keys[0].ScanCode, SCAN_ESC);
  EXPECT_EQ(S.DialogAnswers[2].Keys[0].UnicodeChar, u'y');
  EXPECT_EQ(S.DialogAnswers[3].Keys.size(), 2u);
  // The text becomes one key per character plus the end key: a, b, F7.
  ASSERT_EQ(S.DialogAnswers[4].Keys.size(), 3u);
  EXPECT_EQ(S.DialogAnswers[4].Keys[1].UnicodeChar, u'b');
  EXPECT_EQ(S.DialogAnswers[4].Keys[2].ScanCode, SCAN_F7);
  EXPECT_EQ(S.DialogAnswers[5].Kind, DialogAnswer::Form::WrongCode);
  // Checks that the list is present before looking inside: absent and empty are different states.
  ASSERT_TRUE(S.Boot[0].DialogAnswers);
  EXPECT_TRUE(S.Boot[0].DialogAnswers->empty()) << "a boot's own, even empty, replaces the scenario's";

  // Error holds just a fragment of the message, so the wording around it may change. Several bad
  // answer lists also lack a [services] table yet expect the complaint about their form, so that
  // check has to come first; the last entry is well formed and reaches the missing table.
  const struct {
    const char *Text;
    const char *Error;
  } Malformed[] = {
      {"dialog_answers = [\"Ctrl\"]", "dialog_answers: 'Ctrl' is neither"},
      {"dialog_answers = \"Enter\"", "dialog_answers: expected a list"},
      {"dialog_answers = [{ code = \"maybe\" }]", "dialog_answers.code: 'maybe' is not right or wrong"},
      {"dialog_answers = [{ keys = [\"Enter\"], text = \"x\" }]", "give exactly one of keys, text or code"},
      {"dialog_answers = [{ text = \"x\", end = \"Nope\" }]", "dialog_answers.end: 'Nope'"},
      {"dialog_answers = [{ text = \"x\", after = 1 }]", "dialog_answers.after: unknown key"},
      {"[services]\nmode_query = { stage = \"entry\", answer = [] }", "services.mode_query.answer: expected true"},
      {"[services]\nmode_query = { stage = \"entry\", answer = 1 }", "services.mode_query.answer: expected true"},
      {"[expect]\ndialogs = [1]", "expect.dialogs: expected a list of tables"},
      {"dialog_answers = [\"Enter\"]", "dialog_answers: needs a [services] table"},
  };
  for (const auto &Case : Malformed) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Case.Text << " -> " << Error;
  }
}

} // namespace
} // namespace qv::host::qvsim
