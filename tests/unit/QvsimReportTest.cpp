// What qvsim shows about a run: expectation results and their diffs, the vars dump, the JSON report.
#include <gtest/gtest.h>

#include "qvsim/Expectations.h"
#include "qvsim/Report.h"
#include "qvsim/VarsDump.h"
#include "uefi/Uefi.h"

namespace qv::host::qvsim {
namespace {

// The digits differ from field to field, so a swapped byte or field would show in the printed form
// the tests expect, 12345678-9ABC-DEF0-0102-030405060708.
const EFI_GUID kOtherGuid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

// A boot with one driver that failed, one SMM message and a store of two variables.
BootOutcome SampleOutcome() {
  BootOutcome Outcome;
  Outcome.Index = 1;
  Outcome.DispatchOrder = {"Sample", "Broken"};
  // PciRoot(0x0) then the end node; a handle without a device path stays out of the report.
  Outcome.Handles = {{1,
                      {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00},
                      {EFI_DEVICE_PATH_PROTOCOL::Guid, EFI_BLOCK_IO_PROTOCOL::Guid}},
                     {2, {}, {EFI_LOADED_IMAGE_PROTOCOL::Guid}}};
  // One driver that loaded and one that did not. Broken carries both a status and an error text,
  // so the report can be checked for each. The application list below has the same shape.
  Outcome.Drivers = {{"Sample", "/d/Sample.so", true, EFI_SUCCESS, ""},
                     {"Broken", "/d/Broken.so", false, EFI_NOT_FOUND, "no such file"}};
  Outcome.Applications = {{"SampleApp", "/a/SampleApp.efi", true, EFI_SUCCESS, ""}};
  // A warm reset, so an expectation of "cold" fails and one of "warm" is met. The JSON report
  // shows it as type "warm", status "0x0" and detail "update".
  Outcome.End = {BootEndKind::ResetWarm, EFI_SUCCESS, "update"};
  Outcome.Events = {{"EndOfDxe", "", 10}, {"ReadyToBoot", "", 20}};
  // The call has a function number, and its answer and status differ from what was sent. The raw
  // message has no function, so the report must give null there and not 0.
  Outcome.Smm = {{kOtherGuid, SmmForm::Call, 0x21u, {0x01, 0x02, 0x03}, {0x01, 0x00, 0x00}, EFI_BUFFER_TOO_SMALL},
                 {kOtherGuid, SmmForm::Raw, std::nullopt, {0x02, 0x02}, {0x02, 0x02}, EFI_SUCCESS}};
  // The write to Lock was refused, so Lock appears in this list but not in Variables below.
  // Attributes 7 stand for NV+BS+RT and 3 for NV+BS.
  Outcome.VariablesWritten = {{u"BootOrder", gEfiGlobalVariableGuid, 7, 4, EFI_SUCCESS, false, ""},
                              {u"Lock", kOtherGuid, 3, 0, EFI_WRITE_PROTECTED, false, "locked"}};
  // Set by hand, not counted from the list above; JsonShape expects exactly this number back.
  Outcome.NvWrites = 2;
  Outcome.Variables = {{u"BootOrder", gEfiGlobalVariableGuid, 7, {0x00, 0x00, 0x01, 0x00}},
                       {u"Flag", kOtherGuid, 3, {0x01}}};
  Outcome.Pool = {{"Sample", "leak", 32}};
  Outcome.Console = "hello\r\n";
  return Outcome;
}

// Returns the first result whose What equals the given text exactly, or null if there is none. The
// pointer leads into the vector, so the vector must outlive it and must not grow meanwhile. A
// second result with the same name would stay hidden here, which is why the callers compare the
// number of results first.
const ExpectationResult *FindResult(const std::vector<ExpectationResult> &Results, const std::string &What) {
  for (const auto &Result : Results) {
    if (Result.What == What) return &Result;
  }
  return nullptr;
}

// One boot is checked against expectations of many kinds, some chosen to hold and some to fail.
// Results are looked up by name, so their order is not tested here.
TEST(QvsimExpectations, EachKindIsCheckedAgainstTheBoot) {
  BootOutcome Outcome = SampleOutcome();
  Expectations Expect;
  Expect.Reset = "cold";
  // The same name under two GUIDs: only the one under kOtherGuid is in the store, so the lookup
  // has to compare the GUID as well as the name.
  Expect.VariablesPresent = {{u"Flag", kOtherGuid}, {u"Flag", gEfiGlobalVariableGuid}};
  Expect.VariablesAbsent = {{u"Gone", kOtherGuid}};
  // Each entry gives two results here, one for the data and one for the attributes. BootOrder
  // differs in byte 2 (01 in the store, 02 wanted) but has attributes 7 as wanted; Flag has the
  // right data but attributes 3 instead of 7. So each half must be able to fail alone.
  Expect.Variables = {{u"BootOrder", gEfiGlobalVariableGuid, {0x00, 0x00, 0x02, 0x00}, 7u},
                      {u"Flag", kOtherGuid, {0x01}, 7u}};
  Expect.EventsPresent = {{"ReadyToBoot"}, {"ExitBootServices"}};
  Expect.EventsAbsent = {{"Watchdog"}};
  // A payload is matched as a prefix by default: 01 02 fits the message 01 02 03, while 03 starts
  // neither message. The last entry has an empty payload and still fails, because no message went
  // to that GUID.
  Expect.Smm = {{kOtherGuid, {0x01, 0x02}}, {kOtherGuid, {0x03}}, {gEfiGlobalVariableGuid, {}}};
  // Sample gives two results, loaded and status. Broken leaves its status open, so it gives the
  // loaded result alone. Missing is not in the boot at all and gives a single failed result named
  // after the image, though only its status was asked for.
  Expect.Drivers = {{"Sample", true, EFI_SUCCESS}, {"Broken", true, std::nullopt}, {"Missing", std::nullopt, 0}};

  // The last argument is the variable store to check against, passed apart from the boot. The boot
  // number 1 must come back in each result's Boot field.
  auto Results = CheckExpectations(Expect, 1, Outcome, Outcome.Variables);
  const std::string Fb = "variable '12345678-9ABC-DEF0-0102-030405060708:Flag'";
  const std::string Bo = "variable '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder'";
  const std::string Smm = "SMM message to 12345678-9ABC-DEF0-0102-030405060708";
  // The expected names and verdicts, 18 in all: 1 for the reset, 3 for presence and absence, 4 for
  // variable data and attributes, 3 for events, 3 for SMM messages and 4 for images.
  const struct {
    std::string What;
    bool Ok;
  } kWanted[] = {
      {"reset", false},
      {Fb, true},
      {"variable '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Flag'", false},
      {"variable '12345678-9ABC-DEF0-0102-030405060708:Gone'", true},
      {Bo + " data", false},
      {Bo + " attributes", true},
      {Fb + " data", true},
      {Fb + " attributes", false},
      {"event 'ReadyToBoot'", true},
      {"event 'ExitBootServices'", false},
      {"event 'Watchdog'", true},
      {Smm + " with payload 01 02...", true},
      {Smm + " with payload 03...", false},
      {"SMM message to 8BE4DF61-93CA-11D2-AA0D-00E098032B8C", false},
      {"image 'Sample' loaded", true},
      {"image 'Sample' status", true},
      {"image 'Broken' loaded", false},
      {"image 'Missing'", false},
  };
  // With the names in the table all different, an equal count plus a successful lookup of each
  // name shows that no extra result was produced.
  ASSERT_EQ(Results.size(), std::size(kWanted));
  for (const auto &Wanted : kWanted) {
    const ExpectationResult *Result = FindResult(Results, Wanted.What);
    ASSERT_NE(Result, nullptr) << Wanted.What;
    EXPECT_EQ(Result->Ok, Wanted.Ok) << Wanted.What;
    EXPECT_EQ(Result->Boot, 1u);
  }
}

// The sample boot sent a call (function 0x21, payload 01 02 03, answered EFI_BUFFER_TOO_SMALL) and
// then a raw message (02 02, EFI_SUCCESS), both to kOtherGuid.
TEST(QvsimExpectations, SmmMessagesMatchByIndexFunctionPayloadAndStatus) {
  BootOutcome Outcome = SampleOutcome();
  struct Case {
    const char *Name;
    // The rows fill this in the order GUID, payload, exact flag, function, status, index. A part
    // given as nullopt or left off at the end is not checked.
    SmmExpectation Expect;
    bool Ok;
  };
  const std::vector<uint8_t> Sent = {0x01, 0x02, 0x03};
  // A row passes only if one single message satisfies all its parts. Payload 02 with
  // EFI_BUFFER_TOO_SMALL fails, since 02 starts the raw message while that status belongs to the
  // call. An empty payload fits as a prefix of anything but fails as an exact one. Indexes count
  // from 0, so 1 is the raw message and 2 lies past the end.
  const Case Cases[] = {
      {"function of some message", {kOtherGuid, {}, false, 0x21u}, true},
      {"function no message has", {kOtherGuid, {}, false, 0x22u}, false},
      {"a raw message has no function", {kOtherGuid, {0x02}, false, 0x21u}, false},
      {"status as the caller read it", {kOtherGuid, {0x01}, false, std::nullopt, EFI_BUFFER_TOO_SMALL}, true},
      {"every part must hold on one message", {kOtherGuid, {0x02}, false, std::nullopt, EFI_BUFFER_TOO_SMALL}, false},
      {"exact payload", {kOtherGuid, Sent, true}, true},
      {"exact refuses a prefix", {kOtherGuid, {0x01, 0x02}, true}, false},
      {"exact empty payload", {kOtherGuid, {}, true}, false},
      {"index picks that message", {kOtherGuid, {0x02, 0x02}, false, std::nullopt, EFI_SUCCESS, 1u}, true},
      {"index checks only that message", {kOtherGuid, {0x01}, false, std::nullopt, std::nullopt, 1u}, false},
      {"index with another GUID", {gEfiGlobalVariableGuid, {}, false, std::nullopt, std::nullopt, 0u}, false},
      {"index past the list", {kOtherGuid, {}, false, std::nullopt, std::nullopt, 2u}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Expectations Expect;
    // A fresh Expectations with one SMM entry yields exactly one result, so Results[0] is this
    // row's verdict.
    Expect.Smm = {C.Expect};
    auto Results = CheckExpectations(Expect, 1, Outcome, Outcome.Variables);
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_EQ(Results[0].Ok, C.Ok) << ExpectationText(Results[0]);
  }

  Expectations Expect;
  // All parts are given and only the status is wrong: the call at index 0 returned
  // EFI_BUFFER_TOO_SMALL. The count is checked separately and adds a second result, 3 wanted
  // against 2 sent.
  Expect.Smm = {{kOtherGuid, Sent, true, 0x21u, EFI_SUCCESS, 0u}};
  Expect.SmmCount = 3;
  auto Results = CheckExpectations(Expect, 1, Outcome, Outcome.Variables);
  ASSERT_EQ(Results.size(), 2u);
  // The failure text names the message that was there, so the differing part can be read off.
  // Function 0x21 prints as decimal 33. An exact payload is shown without the trailing dots that
  // mark a prefix in the test above. The status is a 64-bit EFI error: the top bit plus code 5.
  EXPECT_EQ(ExpectationText(Results[0]),
            "FAIL boot 1: SMM message [0] to 12345678-9ABC-DEF0-0102-030405060708 function 33 with payload 01 02 03 "
            "status EFI_SUCCESS\n"
            "       expected: function 33, payload 01 02 03, status EFI_SUCCESS (0x0)\n"
            "       actual:   a message to 12345678-9ABC-DEF0-0102-030405060708: call function 33, payload 01 02 03, "
            "status EFI_BUFFER_TOO_SMALL (0x8000000000000005)\n");
  EXPECT_EQ(ExpectationText(Results[1]), "FAIL boot 1: SMM messages\n"
                                         "       expected: 3\n"
                                         "       actual:   2\n");
}

TEST(QvsimExpectations, FailedDataShowsExpectedActualHexAndFirstDifference) {
  BootOutcome Outcome = SampleOutcome();
  Expectations Expect;
  // The attributes are left open, so this entry gives a data result and no attributes result. With
  // the reset that makes two.
  Expect.Variables = {{u"BootOrder", gEfiGlobalVariableGuid, {0x00, 0x00, 0x02, 0x00}, std::nullopt}};
  Expect.Reset = "warm";
  // Without a boot number the results are labelled "end of run" instead of "boot N". The reset
  // comes first in the results although it was set last.
  auto Results = CheckExpectations(Expect, std::nullopt, Outcome, Outcome.Variables);
  ASSERT_EQ(Results.size(), 2u);
  EXPECT_EQ(ExpectationText(Results[0]), "ok   end of run: reset = warm\n");
  // Bytes 0 and 1 agree and byte 2 is 02 against 01, hence the offset 0x2. The lengths are printed
  // even when they are equal.
  EXPECT_EQ(ExpectationText(Results[1]),
            "FAIL end of run: variable '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder' data\n"
            "       expected: 00 00 02 00\n"
            "       actual:   00 00 01 00\n"
            "       (first difference at byte 0x2; expected 4 bytes, got 4)\n");

  // Clears the reset expectation too; left in place, it would add a second result.
  Expect = {};
  // A variable that is not in the store fails with "absent" as its actual value, and the line
  // about the first difference is left out.
  Expect.Variables = {{u"Nope", kOtherGuid, {0xaa}, std::nullopt}};
  Results = CheckExpectations(Expect, 2, Outcome, Outcome.Variables);
  ASSERT_EQ(Results.size(), 1u);
  EXPECT_EQ(ExpectationText(Results[0]), "FAIL boot 2: variable '12345678-9ABC-DEF0-0102-030405060708:Nope' data\n"
                                         "       expected: aa\n"
                                         "       actual:   absent\n");
}

TEST(QvsimVarsDump, DmpstoreLayout) {
  std::vector<uint8_t> Long;
  // Eighteen bytes counting up from 0x41, the letters A to R. That is two more than a row of 16
  // holds, so the dump needs a second, short row.
  for (int I = 0; I < 18; ++I)
    Long.push_back(static_cast<uint8_t>(0x41 + I));
  // Replaces the B with a byte that cannot be printed, which the text column must show as a dot.
  Long[1] = 0x00;
  // Attributes 0x21 are non-volatile plus time-based authenticated write access, printed as NV+AT.
  // The variable has no data, so its header line stands without a row under it.
  std::vector<Variable> Variables = {{u"BootOrder", gEfiGlobalVariableGuid, 7, {0x00, 0x00, 0x01, 0x00}},
                                     {u"Long", kOtherGuid, 3, Long},
                                     {u"Empty", kOtherGuid, 0x21, {}}};
  // The short row at offset 0x10 is padded with spaces so that its text column lines up with that
  // of a full row.
  EXPECT_EQ(DumpVariables(Variables),
            "Variable NV+BS+RT '8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder' DataSize = 0x4\n"
            "  00000000: 00 00 01 00                                      *....*\n"
            "Variable NV+BS '12345678-9ABC-DEF0-0102-030405060708:Long' DataSize = 0x12\n"
            "  00000000: 41 00 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  *A.CDEFGHIJKLMNOP*\n"
            "  00000010: 51 52                                            *QR*\n"
            "Variable NV+AT '12345678-9ABC-DEF0-0102-030405060708:Empty' DataSize = 0x0\n");
}

TEST(QvsimReport, JsonShape) {
  BootOutcome Outcome = SampleOutcome();
  // Built by hand rather than by CheckExpectations, so this test covers only how results are
  // written out. One has no boot number and the other belongs to boot 1.
  std::vector<ExpectationResult> Results = {{std::nullopt, "reset", false, "cold", "warm", ""},
                                            {1, "event 'X'", true, "recorded", "recorded", ""}};
  // The final store passed here holds BootOrder alone while the boot holds two variables, so the
  // report's own list cannot be mistaken for the boot's.
  nlohmann::json Report = RunReport({Outcome}, {Outcome.Variables[0]}, Results);

  ASSERT_EQ(Report["boots"].size(), 1u);
  // A reference into Report, which was built from a copy of the sample. Later changes to Outcome
  // do not reach it.
  const auto &Boot = Report["boots"][0];
  std::set<std::string> Keys;
  for (auto It = Boot.begin(); It != Boot.end(); ++It)
    Keys.insert(It.key());
  // The whole set of keys is compared, so adding, renaming or dropping a key in the boot's record
  // means changing this list too.
  EXPECT_EQ(Keys,
            (std::set<std::string>{
                "index",        "drivers",           "applications", "dispatch_order",     "reset",    "events",
                "smm",          "variables_written", "nv_writes",    "variables",          "pool",     "console",
                "screens",      "handles",           "protocols",    "hii_packages",       "dialogs",  "pool_audit",
                "legacy_boots", "status_codes",      "launches",     "images_not_started", "graphics", "mailbox"}));
  EXPECT_EQ(Boot["handles"],
            (nlohmann::json::array({{{"device_path", "PciRoot(0x0)"}, {"protocols", {"DevicePath", "BlockIo"}}}})));
  // Every handle's protocols, once each and sorted by GUID, named where the report knows them.
  Outcome.Handles.push_back({3, {}, {EFI_BLOCK_IO_PROTOCOL::Guid, kOtherGuid}});
  // Set after Report was built, so only the new record More shows these lists and the third
  // handle.
  Outcome.HiiPackageLists = {kOtherGuid, gEfiGlobalVariableGuid};
  nlohmann::json More = BootJson(Outcome);
  // BlockIo sits on handles 1 and 3 but is listed once. LoadedImage comes from a handle without a
  // device path, which the handles list leaves out but this one does not. The name of kOtherGuid
  // is not known, so it is null.
  EXPECT_EQ(More["protocols"], (nlohmann::json::array({
                                   {{"guid", "09576E91-6D3F-11D2-8E39-00A0C969723B"}, {"name", "DevicePath"}},
                                   {{"guid", "12345678-9ABC-DEF0-0102-030405060708"}, {"name", nullptr}},
                                   {{"guid", "5B1B31A1-9562-11D2-8E3F-00A0C969723B"}, {"name", "LoadedImage"}},
                                   {{"guid", "964E5B21-6459-11D2-8E39-00A0C969723B"}, {"name", "BlockIo"}},
                               })));
  EXPECT_EQ(More["hii_packages"],
            (nlohmann::json{"12345678-9ABC-DEF0-0102-030405060708", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"}));
  EXPECT_EQ(Boot["index"], 1);
  // The status is a hex string: the EFI error bit on top and code 14 (0xe) at the bottom. Its
  // symbolic name stands beside it.
  EXPECT_EQ(Boot["drivers"][1], (nlohmann::json{{"name", "Broken"},
                                                {"file", "/d/Broken.so"},
                                                {"loaded", false},
                                                {"status", "0x800000000000000e"},
                                                {"status_text", "EFI_NOT_FOUND"},
                                                {"error", "no such file"}}));
  EXPECT_EQ(Boot["applications"][0]["name"], "SampleApp");
  EXPECT_EQ(Boot["dispatch_order"], (nlohmann::json{"Sample", "Broken"}));
  EXPECT_EQ(Boot["reset"], (nlohmann::json{{"type", "warm"}, {"status", "0x0"}, {"detail", "update"}}));
  EXPECT_EQ(Boot["events"][1], (nlohmann::json{{"name", "ReadyToBoot"}, {"detail", ""}, {"time_us", 20}}));
  // Payload and answer are hex strings without spaces, while the function is a plain number.
  EXPECT_EQ(Boot["smm"][0], (nlohmann::json{{"guid", "12345678-9ABC-DEF0-0102-030405060708"},
                                            {"form", "call"},
                                            {"function", 0x21},
                                            {"payload", "010203"},
                                            {"answer", "010000"},
                                            {"status", "0x8000000000000005"}}));
  EXPECT_EQ(Boot["smm"][1]["form"], "raw");
  EXPECT_EQ(Boot["smm"][1]["function"], nullptr);
  // A refused write is still listed, with its status and refusal. Its size of 0 does not make it
  // count as deleted, and nv_write is false because nothing was stored.
  EXPECT_EQ(Boot["variables_written"][1], (nlohmann::json{{"name", "Lock"},
                                                          {"guid", "12345678-9ABC-DEF0-0102-030405060708"},
                                                          {"attributes", 3},
                                                          {"size", 0},
                                                          {"status", "0x8000000000000008"},
                                                          {"deleted", false},
                                                          {"refusal", "locked"},
                                                          {"nv_write", false}}));
  EXPECT_EQ(Boot["nv_writes"], 2);
  EXPECT_EQ(Boot["variables"].size(), 2u);
  EXPECT_EQ(Boot["pool"][0], (nlohmann::json{{"image", "Sample"}, {"kind", "leak"}, {"size", 32}}));
  EXPECT_EQ(Boot["console"], "hello\r\n");

  EXPECT_EQ(Report["variables"], (nlohmann::json::array({{{"name", "BootOrder"},
                                                          {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                                                          {"attributes", 7},
                                                          {"data", "00000100"}}})));
  // A result without a boot number gets a null boot, which marks the end of the run.
  EXPECT_EQ(Report["expectations"][0], (nlohmann::json{
                                           {"boot", nullptr},
                                           {"what", "reset"},
                                           {"ok", false},
                                           {"expected", "cold"},
                                           {"actual", "warm"},
                                       }));
  EXPECT_EQ(Report["expectations"][1]["boot"], 1);
}

// The mailbox's flag at 0x7A and its LBA at the unaligned 0x7B, little-endian, decoded alike in the
// boot's record and in what a LegacyBoot call saw; a machine without a legacy region has none.
TEST(QvsimReport, MailboxDecodedAndChecked) {
  BootOutcome Outcome = SampleOutcome();
  // A key that is missing would read as null here as well, because operator[] on a non-const
  // object adds it; JsonShape is the test that shows the key exists.
  EXPECT_TRUE(BootJson(Outcome)["mailbox"].is_null());
  Expectations Expect;
  // Even a wanted flag of 0 must fail when there is no mailbox: absent is not the same as zero.
  Expect.Mailbox = MailboxExpectation{.Flag = 0};
  auto Missing = CheckExpectations(Expect, 1, Outcome, Outcome.Variables);
  ASSERT_EQ(Missing.size(), 1u);
  EXPECT_FALSE(Missing[0].Ok);

  std::vector<uint8_t> Window(kLegacyMailboxSize, 0);
  Window[0x7A] = 1;
  // Lowest byte first, so 78 56 34 12 reads back as 0x12345678. Four different bytes reveal a
  // wrong order or a start that is off by one.
  Window[0x7B] = 0x78, Window[0x7C] = 0x56, Window[0x7D] = 0x34, Window[0x7E] = 0x12;
  Outcome.LegacyMailbox = Window;
  Outcome.LegacyMailboxWrites = 3;
  LegacyBootRecord Call{.Index = 2, .Priorities = {0xFFFF, 0}, .Status = EFI_SUCCESS, .Mailbox = Window};
  // The call is recorded only as an event, with its fields packed into the detail text by
  // LegacyBootDetail. BootJson has to unpack that text to fill legacy_boots, so the two must agree
  // on the format.
  Outcome.Events.push_back({"LegacyBoot", LegacyBootDetail(Call), 30});
  nlohmann::json Boot = BootJson(Outcome);
  EXPECT_EQ(Boot["mailbox"]["flag"], 1);
  EXPECT_EQ(Boot["mailbox"]["lba"], 0x12345678u);
  EXPECT_EQ(Boot["mailbox"]["writes"], 3);
  // Two hex digits for each byte of the window.
  EXPECT_EQ(Boot["mailbox"]["bytes"].get<std::string>().size(), 2 * kLegacyMailboxSize);
  // The mailbox seen by a call has the flag, the LBA and the bytes but no count of writes; that
  // belongs to the boot's record.
  EXPECT_EQ(Boot["legacy_boots"][0]["mailbox"],
            (nlohmann::json{{"flag", 1}, {"lba", 0x12345678u}, {"bytes", Boot["mailbox"]["bytes"]}}));

  // Each field that is set gives one result. Flag and LBA match, and the writes fail with 2 wanted
  // against 3 made.
  Expect.Mailbox = MailboxExpectation{.Flag = 1, .Lba = 0x12345678, .Writes = 2};
  // One wanted call gives a result for the number of calls and one for each field set. In "legacy
  // boot 1" the 1 is the position in the list, counted from 1, while the record's own Index is 2.
  Expect.LegacyBoots = {{LegacyBootExpectation{.Index = 2, .Mailbox = MailboxExpectation{.Lba = 0xFFFFFFFF}}}};
  auto Results = CheckExpectations(Expect, 1, Outcome, Outcome.Variables);
  const struct {
    std::string What;
    bool Ok;
  } kWanted[] = {
      {"mailbox flag", true}, {"mailbox lba", true},         {"mailbox writes", false},
      {"legacy boots", true}, {"legacy boot 1 index", true}, {"legacy boot 1 mailbox lba", false},
  };
  ASSERT_EQ(Results.size(), std::size(kWanted));
  for (const auto &Wanted : kWanted) {
    const ExpectationResult *Result = FindResult(Results, Wanted.What);
    ASSERT_NE(Result, nullptr) << Wanted.What;
    EXPECT_EQ(Result->Ok, Wanted.Ok) << Wanted.What;
  }
}

} // namespace
} // namespace qv::host::qvsim
