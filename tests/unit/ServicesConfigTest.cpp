// The platform services stand-in's configuration record: what qvsim builds is what the stand-in's
// parser reads back, rows and sections, and every way a record can be short or wrong is refused with
// its status.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qvsim/DevicePathBytes.h"
#include "qvsim/ServicesRecord.h"
#include "services/ServicesConfig.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// For fixture texts that are known to parse: the error text is dropped and value() is taken
// without a check.
std::vector<uint8_t> Path(const char *Text) {
  std::string Error;
  return DevicePathFromText(Text, Error).value();
}

const char *const kUsbController = "PciRoot(0x0)/Pci(0x4,0x0)";
const char *const kSsd = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char *const kNvme = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)";

// A record with one row and one section of each kind, and every item at some stage.
ServicesTable FullServices() {
  // The order and number of rules, names and nodes are fixed by the section indexes further down,
  // so adding one here shifts the section each fault hits. One instance of each variant is
  // included, such as the three forms of a device name.
  ServicesTable S;
  // The default answer is TRUE and the single row answers FALSE, so the two cannot be mixed up
  // when they are read back.
  S.FeatureQuery = FeatureQueryService{QvStageEntry, {true}, {{2, 0, 7, false}}};
  S.SetupDispatch = SetupDispatchService{QvStageEndOfDxe, EFI_NOT_READY, {{0x3106, EFI_ACCESS_DENIED}}};
  S.BootDevicePolicy = BootDevicePolicyService{QvStageEntry, {}, std::vector<std::u16string>{u"Windows Boot Manager"}};
  // This node sets everything except its presence, which must then read back as decided by the
  // machine. The next node is the opposite: present, with no display name, so that its empty name
  // is used instead.
  S.BootDevicePolicy->Nodes.push_back({0x10005, Path(kSsd), u"Internal SSD", u"SSD", 7, 2, false, std::nullopt, 3});
  S.BootDevicePolicy->Nodes.push_back({2, Path(kNvme), u"", std::nullopt, 0, 0x82, true, true, 0});
  S.FastBootQuery = FastBootQueryService{QvStageReadyToBoot, {{QvFastBootFail, 0}}, EFI_DEVICE_ERROR};
  S.SystemInfoString = QvStageEntry;
  S.StartTrigger = StartTriggerService{QvStageEndOfDxe, 3};
  S.FullBootMarker = QvStageReadyToBoot;
  // Only a rule that fails carries a status. The refusing rule has 0, and the parser rejects any
  // other pairing.
  S.BootDeviceFilter = BootDeviceFilterService{QvStageEntry,
                                               {{Path(kUsbController), QvFilterPrefix, QvFilterRefuse, 0},
                                                {Path(kSsd), QvFilterExact, QvFilterFail, EFI_UNSUPPORTED}}};
  // The unterminated name is 300 characters long because the parser refuses a short one of that
  // form, and the null form must come with an empty name.
  S.DeviceNames = DeviceNamesService{QvStageEndOfDxe,
                                     {{Path(kNvme), QvNameTerminated, u"Fast disk"},
                                      {Path(kSsd), QvNameUnterminated, std::u16string(300, u'x')},
                                      {Path(kUsbController), QvNameNull, u""}}};
  return S;
}

// Size comes from the expected path, so this reads as many bytes as the comparison needs and does
// not walk the path's own node lengths.
std::vector<uint8_t> PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(Path);
  return std::vector<uint8_t>(Raw, Raw + Size);
}

// Builds a new record on every call, so a test may break its copy without touching another's.
std::vector<uint8_t> FullRecord() { return ServicesRecord(FullServices()); }

// The names and paths in Settings point into Bytes, so Bytes has to outlive any look at them.
// Callers that only want the status leave Settings out, and a local takes its place because the
// parser refuses null.
EFI_STATUS Parse(const std::vector<uint8_t> &Bytes, QV_SERVICES_SETTINGS *Settings = nullptr) {
  QV_SERVICES_SETTINGS Local;
  return ParseServicesConfig(Bytes.data(), Bytes.size(), Settings != nullptr ? Settings : &Local);
}

// Copies instead of assigning through a pointer, so Offset need not be aligned for T. T sets how
// many bytes are overwritten, which is why the callers spell it out.
template <class T> void Poke(std::vector<uint8_t> &Bytes, size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

TEST(ServicesConfig, WhatQvsimBuildsReadsBackWhole) {
  std::vector<uint8_t> Bytes = FullRecord();
  QV_SERVICES_SETTINGS S;
  ASSERT_EQ(Parse(Bytes, &S), EFI_SUCCESS);
  // Listed in item order. Items that FullServices leaves out must read back as QvStageNever, and
  // entries past the end of the list start as zero.
  const uint8_t Stages[QvServiceItemCount] = {
      QvStageEntry,       QvStageEndOfDxe, QvStageEntry, QvStageReadyToBoot, QvStageEntry, QvStageNever,   QvStageNever,
      QvStageReadyToBoot, QvStageEndOfDxe, QvStageNever, QvStageNever,       QvStageEntry, QvStageEndOfDxe};
  EXPECT_EQ(std::memcmp(S.Stage, Stages, sizeof(Stages)), 0);
  EXPECT_EQ(S.StartTriggerCount, 3);
  EXPECT_EQ(S.FeatureDefault, TRUE);
  EXPECT_EQ(S.FastBootMode, QvFastBootFail);
  EXPECT_EQ(S.FastBootFailStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(S.SetupDefaultStatus, EFI_NOT_READY);
  ASSERT_EQ(S.FeatureRowCount, 1u);
  EXPECT_EQ(S.FeatureRows[0].Feature, 2u);
  EXPECT_EQ(S.FeatureRows[0].Argument2, 7u);
  // The row's own answer is FALSE, against the default of TRUE checked above.
  EXPECT_EQ(S.FeatureRows[0].Answer, 0);
  ASSERT_EQ(S.QuestionRowCount, 1u);
  EXPECT_EQ(S.QuestionRows[0].QuestionId, 0x3106u);
  EXPECT_EQ(S.QuestionRows[0].Status, EFI_ACCESS_DENIED);

  ASSERT_EQ(S.FilterRuleCount, 2u);
  EXPECT_EQ(S.FilterRules[0].Answer, QvFilterRefuse);
  EXPECT_EQ(S.FilterRules[0].Match, QvFilterPrefix);
  // Compared byte for byte with a path converted again from the same text, so the record must
  // carry it unchanged.
  EXPECT_EQ(PathBytes(S.FilterRules[0].Path, Path(kUsbController).size()), Path(kUsbController));
  EXPECT_EQ(S.FilterRules[1].Answer, QvFilterFail);
  EXPECT_EQ(S.FilterRules[1].Status, EFI_UNSUPPORTED);

  ASSERT_EQ(S.DeviceNameCount, 3u);
  EXPECT_EQ(S.DeviceNames[0].Form, QvNameTerminated);
  EXPECT_EQ(std::u16string(S.DeviceNames[0].Name), u"Fast disk");
  EXPECT_EQ(PathBytes(S.DeviceNames[0].Path, Path(kNvme).size()), Path(kNvme));
  EXPECT_EQ(S.DeviceNames[1].Form, QvNameUnterminated);
  // Only the length is checked: without a terminator the name cannot be read as a string, as the
  // first name is.
  EXPECT_EQ(S.DeviceNames[1].NameChars, 300u);
  EXPECT_EQ(S.DeviceNames[2].Form, QvNameNull);

  ASSERT_EQ(S.PolicyNodeCount, 2u);
  const QV_SERVICES_NODE_SETTING &Ssd = S.PolicyNodes[0];
  EXPECT_EQ(Ssd.Key, 0x10005u);
  EXPECT_EQ(Ssd.SortKey, 7u);
  EXPECT_EQ(Ssd.ClassMask, 2);
  EXPECT_EQ(Ssd.Enabled, 0);
  // A presence that was not given is a third state of its own, apart from present and absent.
  EXPECT_EQ(Ssd.Presence, QvPresenceByMachine);
  EXPECT_EQ(Ssd.Instance, 3);
  EXPECT_EQ(std::u16string(Ssd.Name), u"Internal SSD");
  EXPECT_EQ(std::u16string(Ssd.DisplayName), u"SSD");
  EXPECT_EQ(PathBytes(Ssd.Path, Path(kSsd).size()), Path(kSsd));
  EXPECT_EQ(S.PolicyNodes[1].Presence, QvPresencePresent);
  EXPECT_EQ(std::u16string(S.PolicyNodes[1].DisplayName), u"") << "the name, which is empty";
  EXPECT_TRUE(S.ReservedDescriptionsOn);
  ASSERT_EQ(S.ReservedDescriptionCount, 1u);
  EXPECT_EQ(std::u16string(S.ReservedDescriptions[0]), u"Windows Boot Manager");

  // A table may run past the record; only TotalSize counts.
  Bytes.push_back(0xAA);
  // The extra byte lies beyond TotalSize, so the record itself is still whole. The opposite case,
  // a buffer shorter than TotalSize, is among the faults below.
  EXPECT_EQ(Parse(Bytes), EFI_SUCCESS);
}

TEST(ServicesConfig, AnEmptyScenarioTableInstallsNothing) {
  QV_SERVICES_SETTINGS S;
  ASSERT_EQ(Parse(ServicesRecord({}), &S), EFI_SUCCESS);
  for (UINT8 Stage : S.Stage)
    EXPECT_EQ(Stage, QvStageNever);
  // The counts cannot be negative, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(S.FeatureRowCount + S.QuestionRowCount + S.FilterRuleCount + S.DeviceNameCount + S.PolicyNodeCount, 0u);
  EXPECT_FALSE(S.ReservedDescriptionsOn);

  // An empty reserved list is still a list: the policy hands out a count of 0, not a null pointer.
  ServicesTable Empty;
  // The list is present but has no entries, unlike a list that was never given, which is the case
  // just above.
  Empty.BootDevicePolicy = BootDevicePolicyService{QvStageEntry, {}, std::vector<std::u16string>{}};
  ASSERT_EQ(Parse(ServicesRecord(Empty), &S), EFI_SUCCESS);
  EXPECT_TRUE(S.ReservedDescriptionsOn);
  EXPECT_EQ(S.ReservedDescriptionCount, 0u);
}

TEST(ServicesConfig, TheDefaultInstallsEveryServiceAtEntryAndOneStartTriggerAfterDispatch) {
  QV_SERVICES_SETTINGS S;
  // Filled with a pattern first, so a field that the defaults fail to write shows up as 0xCC
  // instead of passing as a zero.
  std::memset(&S, 0xCC, sizeof(S));
  QvDefaultServicesSettings(&S);
  for (QV_SERVICE_ITEM Item : {QvServiceFeatureQuery, QvServiceSetupCallbackDispatch, QvServiceBootDevicePolicy,
                               QvServiceFastBootQuery, QvServiceSystemInfoString})
    EXPECT_EQ(S.Stage[Item], QvStageEntry) << int(Item);
  // The start trigger is the one item here that does not follow the others to entry or to never.
  EXPECT_EQ(S.Stage[QvServiceStartTrigger], QvStageEndOfDxe);
  EXPECT_EQ(S.StartTriggerCount, 1);
  for (QV_SERVICE_ITEM Item :
       {QvServiceLegacySupport, QvServiceNoVariableList, QvServiceFullBootMarker, QvServiceFormBuildTrigger,
        QvServiceFormRefreshTrigger, QvServiceVariableArch, QvServiceBootPhaseSignal})
    EXPECT_EQ(S.Stage[Item], QvStageNever) << int(Item);
  EXPECT_EQ(S.FeatureRowCount + S.QuestionRowCount, 0u);
}

// Where the Nth section of a record starts (its header), walking the sizes from the first.
size_t SectionAt(const std::vector<uint8_t> &B, size_t N) {
  // Copied out of the byte vector, because the row counts are needed before the first section can
  // be found.
  QV_SERVICES_CONFIG Header;
  std::memcpy(&Header, B.data(), sizeof(Header));
  // Feature and question rows take 16 bytes each and lie between the header and the sections.
  // FullRecord has one of each, so its sections start 32 bytes behind the header.
  size_t At = sizeof(Header) + (Header.FeatureRowCount + Header.QuestionRowCount) * 16;
  for (; N > 0; --N) {
    uint32_t Size = 0;
    // The size is at offset 4 of the section header and includes that header. It is followed as it
    // stands, so N has to stay within the record's sections and this must run before a fault
    // overwrites a size.
    std::memcpy(&Size, &B[At + 4], 4);
    At += Size;
  }
  return At;
}

// FullRecord's sections: the two filter rules, the three names, the two nodes, the description.
constexpr size_t kFirstRule = 0, kFirstName = 2, kUnterminatedName = 3, kNullName = 4, kFirstNode = 5;
// Added to a section's start to reach its contents; the field offsets in the faults below count
// from there.
constexpr size_t kSection = sizeof(QV_SERVICES_SECTION);

// Break is a plain function pointer, so its lambdas cannot capture anything and work out their
// offsets from the record they are given. What is printed when a case fails.
struct Fault {
  const char *What;
  void (*Break)(std::vector<uint8_t> &Bytes);
  EFI_STATUS Status;
};

// Offsets are those the header pins with static_assert.
const Fault kFaults[] = {
    {"truncated header", [](std::vector<uint8_t> &B) { B.resize(sizeof(QV_SERVICES_CONFIG) - 1); },
     EFI_BAD_BUFFER_SIZE},
    {"truncated sections", [](std::vector<uint8_t> &B) { B.pop_back(); }, EFI_BAD_BUFFER_SIZE},
    {"total size past the sections", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, UINT32(B.size() + 16)); },
     EFI_BAD_BUFFER_SIZE},
    {"total size short of the sections", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, UINT32(B.size() - 8)); },
     EFI_BAD_BUFFER_SIZE},
    {"total size beyond the limit", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, QV_SERVICES_MAX_TOTAL_SIZE + 8); },
     EFI_BAD_BUFFER_SIZE},
    {"total size short of the rows",
     [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, sizeof(QV_SERVICES_CONFIG) + 16); }, EFI_BAD_BUFFER_SIZE},
    {"signature", [](std::vector<uint8_t> &B) { B[0] ^= 1; }, EFI_UNSUPPORTED},
    {"version 1, the layout before sections", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 1); },
     EFI_INCOMPATIBLE_VERSION},
    {"version 2, the layout before the security items", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 2); },
     EFI_INCOMPATIBLE_VERSION},
    {"version 3, the layout with 16 stage slots", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 3); },
     EFI_INCOMPATIBLE_VERSION},
    {"version 5", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 5); }, EFI_INCOMPATIBLE_VERSION},
    {"header size", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 6, 56); }, EFI_INCOMPATIBLE_VERSION},
    {"feature rows past the limit",
     [](std::vector<uint8_t> &B) { Poke<UINT16>(B, offsetof(QV_SERVICES_CONFIG, FeatureRowCount), 33); },
     EFI_COMPROMISED_DATA},
    {"question rows past the limit",
     [](std::vector<uint8_t> &B) { Poke<UINT16>(B, offsetof(QV_SERVICES_CONFIG, QuestionRowCount), 0xFFFF); },
     EFI_COMPROMISED_DATA},
    {"start triggers past the limit",
     [](std::vector<uint8_t> &B) { B[offsetof(QV_SERVICES_CONFIG, StartTriggerCount)] = 17; }, EFI_COMPROMISED_DATA},
    {"a stage past ready_to_boot", [](std::vector<uint8_t> &B) { B[12 + QvServiceDeviceNames] = 4; },
     EFI_COMPROMISED_DATA},
    {"a stage for no item", [](std::vector<uint8_t> &B) { B[12 + QvServiceItemCount] = 1; }, EFI_COMPROMISED_DATA},
    {"default answer 2", [](std::vector<uint8_t> &B) { B[offsetof(QV_SERVICES_CONFIG, FeatureDefault)] = 2; },
     EFI_COMPROMISED_DATA},
    {"fast boot mode 3", [](std::vector<uint8_t> &B) { B[offsetof(QV_SERVICES_CONFIG, FastBootMode)] = 3; },
     EFI_COMPROMISED_DATA},
    {"reserved list flag 2",
     [](std::vector<uint8_t> &B) { B[offsetof(QV_SERVICES_CONFIG, ReservedDescriptionsOn)] = 2; },
     EFI_COMPROMISED_DATA},
    {"reserved header bytes", [](std::vector<uint8_t> &B) { B[offsetof(QV_SERVICES_CONFIG, Reserved)] = 1; },
     EFI_COMPROMISED_DATA},
    {"reserved header bytes at the end", [](std::vector<uint8_t> &B) { B[sizeof(QV_SERVICES_CONFIG) - 1] = 1; },
     EFI_COMPROMISED_DATA},
    {"row answer 2", [](std::vector<uint8_t> &B) { B[sizeof(QV_SERVICES_CONFIG) + 12] = 2; }, EFI_COMPROMISED_DATA},
    {"reserved row bytes", [](std::vector<uint8_t> &B) { B[sizeof(QV_SERVICES_CONFIG) + 15] = 1; },
     EFI_COMPROMISED_DATA},
    // Section headers.
    {"unknown section type", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, SectionAt(B, kFirstRule), 9); },
     EFI_COMPROMISED_DATA},
    {"reserved section bytes", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + 2] = 1; },
     EFI_COMPROMISED_DATA},
    {"section shorter than its header", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, SectionAt(B, 0) + 4, 4); },
     EFI_BAD_BUFFER_SIZE},
    {"section size not a multiple of 8",
     [](std::vector<uint8_t> &B) {
       // Both offsets are worked out before Poke writes, so they still follow the good sizes. The
       // first rule's section takes 48 bytes, so 52 is written, which is no multiple of 8.
       Poke<UINT32>(B, SectionAt(B, 0) + 4, UINT32(SectionAt(B, 1) - SectionAt(B, 0) + 4));
     },
     EFI_BAD_BUFFER_SIZE},
    {"section past the record", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, SectionAt(B, kFirstNode) + 4, 0x10000); },
     EFI_BAD_BUFFER_SIZE},
    // Filter rules: answer 0, match 1, reserved 2, path size 4, status 8, then the path.
    {"filter answer 3", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + kSection] = 3; },
     EFI_COMPROMISED_DATA},
    {"filter match 2", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + kSection + 1] = 2; },
     EFI_COMPROMISED_DATA},
    {"a failing rule without its status", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + kSection] = 2; },
     EFI_COMPROMISED_DATA},
    {"a status on a rule that answers",
     [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule + 1) + kSection] = QvFilterRefuse; },
     EFI_COMPROMISED_DATA},
    {"path size one short", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + kSection + 4] -= 1; },
     EFI_COMPROMISED_DATA},
    {"a path node shorter than 4 bytes",
     [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule) + kSection + 16 + 2] = 3; }, EFI_COMPROMISED_DATA},
    {"padding not zero", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstRule + 1) - 1] = 1; },
     EFI_COMPROMISED_DATA},
    // Device names: form 0, reserved 1, name chars 2, path size 4, then the name and its terminator.
    {"name form 3", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstName) + kSection] = 3; }, EFI_COMPROMISED_DATA},
    {"a name without its terminator",
     [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstName) + kSection + 8 + 2 * 9] = 'x'; }, EFI_COMPROMISED_DATA},
    {"an unterminated name shorter than a reader's bound",
     [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstName) + kSection] = QvNameUnterminated; },
     EFI_COMPROMISED_DATA},
    {"a NULL interface with a name",
     [](std::vector<uint8_t> &B) { B[SectionAt(B, kUnterminatedName) + kSection] = QvNameNull; }, EFI_COMPROMISED_DATA},
    {"a name longer than the limit",
     [](std::vector<uint8_t> &B) { Poke<UINT16>(B, SectionAt(B, kNullName) + kSection + 2, 1025); },
     EFI_COMPROMISED_DATA},
    // Policy nodes: enabled 19, presence 20, reserved 21.
    {"node enabled 2", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstNode) + kSection + 19] = 2; },
     EFI_COMPROMISED_DATA},
    {"node presence 3", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstNode) + kSection + 20] = 3; },
     EFI_COMPROMISED_DATA},
    {"reserved node byte", [](std::vector<uint8_t> &B) { B[SectionAt(B, kFirstNode) + kSection + 21] = 1; },
     EFI_COMPROMISED_DATA},
};

TEST(ServicesConfig, BrokenRecordsAreRefusedAndLeaveTheSettingsAlone) {
  for (const Fault &F : kFaults) {
    // Every fault starts from an unbroken record, so the faults do not add up and the status
    // belongs to this one alone.
    std::vector<uint8_t> Bytes = FullRecord();
    F.Break(Bytes);
    QV_SERVICES_SETTINGS S;
    // A pattern the parser would replace on success. FullRecord has three start triggers, so a
    // count still at 0x5A shows that nothing was stored there before the refusal.
    std::memset(&S, 0x5A, sizeof(S));
    EXPECT_EQ(Parse(Bytes, &S), F.Status) << F.What;
    EXPECT_EQ(S.StartTriggerCount, 0x5A) << F.What << ": written on failure";
  }
  QV_SERVICES_SETTINGS S;
  std::vector<uint8_t> Bytes = FullRecord();
  // Null pointers get a status of their own, distinct from those for a record that is short or
  // wrong.
  EXPECT_EQ(ParseServicesConfig(nullptr, 64, &S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseServicesConfig(Bytes.data(), 64, nullptr), EFI_INVALID_PARAMETER);
  // Texts are read in place, so the record must be aligned as pool is.
  std::vector<uint8_t> Shifted(Bytes.size() + 8);
  // The bytes are the same as in the good record and only the address differs: 4 past the start of
  // the vector's storage is not a multiple of 8. The 8 bytes added to the size leave room for the
  // shift.
  std::memcpy(Shifted.data() + 4, Bytes.data(), Bytes.size());
  EXPECT_EQ(ParseServicesConfig(Shifted.data() + 4, Bytes.size(), &S), EFI_INVALID_PARAMETER);
}

// The largest record the limits allow, rows at their ends included.
TEST(ServicesConfig, FullTablesAtTheLimits) {
  ServicesTable Services = FullServices();
  // All rows are alike except the last, which gets a feature of its own on the next line, so
  // reading it back shows that the table was kept to its very end.
  Services.FeatureQuery->Answers.assign(QV_SERVICES_MAX_FEATURE_ROWS, {9, 1, 2, true});
  Services.FeatureQuery->Answers.back().Feature = 10;
  Services.SetupDispatch->Questions.assign(QV_SERVICES_MAX_QUESTION_ROWS, {1, EFI_SUCCESS});
  // The largest question number there is, to show that no bits are lost on the way through the
  // record.
  Services.SetupDispatch->Questions.back() = {UINT64_MAX, EFI_ABORTED};
  Services.StartTrigger->Count = QV_SERVICES_MAX_START_TRIGGERS;
  // The rules already there stay and the rest are copies of the first one. That rule refuses and
  // has no status, so the copies are as valid as it is.
  Services.BootDeviceFilter->Rules.resize(QV_SERVICES_MAX_FILTER_RULES, Services.BootDeviceFilter->Rules[0]);
  Services.DeviceNames->Names.resize(QV_SERVICES_MAX_DEVICE_NAMES, Services.DeviceNames->Names[0]);
  // One name is also as long as a text may be, so the count limit and the length limit are met in
  // the same record.
  Services.DeviceNames->Names.back().Name = std::u16string(QV_SERVICES_MAX_TEXT_CHARS, u'n');
  Services.BootDevicePolicy->Nodes.resize(QV_SERVICES_MAX_POLICY_NODES, Services.BootDevicePolicy->Nodes[0]);
  Services.BootDevicePolicy->ReservedDescriptions->resize(QV_SERVICES_MAX_RESERVED_DESCRIPTIONS, u"Reserved");
  QV_SERVICES_SETTINGS S;
  // Every table is full at once, so this also shows that the limit on the total size leaves room
  // for all of them together.
  ASSERT_EQ(Parse(ServicesRecord(Services), &S), EFI_SUCCESS);
  EXPECT_EQ(S.DeviceNames[QV_SERVICES_MAX_DEVICE_NAMES - 1].NameChars, QV_SERVICES_MAX_TEXT_CHARS);
  EXPECT_EQ(S.PolicyNodeCount, QV_SERVICES_MAX_POLICY_NODES);
  EXPECT_EQ(S.ReservedDescriptionCount, QV_SERVICES_MAX_RESERVED_DESCRIPTIONS);
  EXPECT_EQ(S.FilterRuleCount, QV_SERVICES_MAX_FILTER_RULES);
  EXPECT_EQ(S.FeatureRowCount, QV_SERVICES_MAX_FEATURE_ROWS);
  // The value set on the last row alone, not the 9 that the other rows hold.
  EXPECT_EQ(S.FeatureRows[QV_SERVICES_MAX_FEATURE_ROWS - 1].Feature, 10u);
  EXPECT_EQ(S.QuestionRows[QV_SERVICES_MAX_QUESTION_ROWS - 1].QuestionId, UINT64_MAX);
  EXPECT_EQ(S.QuestionRows[QV_SERVICES_MAX_QUESTION_ROWS - 1].Status, EFI_ABORTED);
  EXPECT_EQ(S.StartTriggerCount, QV_SERVICES_MAX_START_TRIGGERS);

  // One past each limit is refused, even though every section is well formed.
  const std::function<void(ServicesTable &)> OneMore[] = {
      [](ServicesTable &T) { T.BootDeviceFilter->Rules.push_back(T.BootDeviceFilter->Rules[0]); },
      [](ServicesTable &T) { T.DeviceNames->Names.push_back(T.DeviceNames->Names[0]); },
      [](ServicesTable &T) { T.BootDevicePolicy->Nodes.push_back(T.BootDevicePolicy->Nodes[0]); },
      [](ServicesTable &T) { T.BootDevicePolicy->ReservedDescriptions->push_back(u"One more"); },
  };
  for (const auto &Add : OneMore) {
    // Each round starts again from the tables that are exactly full, so a single count is one too
    // high.
    ServicesTable Over = Services;
    Add(Over);
    // The status tells the two kinds of limit apart: a record over the total size would give
    // EFI_BAD_BUFFER_SIZE, so this one is refused for its count.
    EXPECT_EQ(Parse(ServicesRecord(Over), &S), EFI_COMPROMISED_DATA);
  }
}

} // namespace
} // namespace qv::host::qvsim
