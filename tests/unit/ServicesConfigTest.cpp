// The platform services stand-in's configuration record: what qvsim builds is what the stand-in's
// parser reads back, and every way a record can be short or wrong is refused with its status.
#include <gtest/gtest.h>

#include <cstring>

#include "qvsim/ServicesRecord.h"
#include "services/ServicesConfig.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// A record with one row of each kind and every item at some stage.
ServicesTable FullServices() {
  ServicesTable S;
  S.FeatureQuery = FeatureQueryService{QvStageEntry, true, {{2, 0, 7, false}}};
  S.SetupDispatch = SetupDispatchService{QvStageEndOfDxe, EFI_NOT_READY, {{0x3106, EFI_ACCESS_DENIED}}};
  S.BootDevicePolicy = QvStageEntry;
  S.FastBootQuery = FastBootQueryService{QvStageReadyToBoot, QvFastBootFail, 0, EFI_DEVICE_ERROR};
  S.SystemInfoString = QvStageEntry;
  S.StartTrigger = StartTriggerService{QvStageEndOfDxe, 3};
  S.FullBootMarker = QvStageReadyToBoot;
  return S;
}

std::vector<uint8_t> FullRecord() { return ServicesRecord(FullServices()); }

EFI_STATUS Parse(const std::vector<uint8_t> &Bytes, QV_SERVICES_SETTINGS *Settings = nullptr) {
  QV_SERVICES_SETTINGS Local;
  return ParseServicesConfig(Bytes.data(), Bytes.size(), Settings != nullptr ? Settings : &Local);
}

template <class T> void Poke(std::vector<uint8_t> &Bytes, size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

TEST(ServicesConfig, WhatQvsimBuildsReadsBackWhole) {
  std::vector<uint8_t> Bytes = FullRecord();
  ASSERT_EQ(Bytes.size(), sizeof(QV_SERVICES_CONFIG) + 2 * 16);
  QV_SERVICES_SETTINGS S;
  ASSERT_EQ(Parse(Bytes, &S), EFI_SUCCESS);
  const uint8_t Stages[QvServiceItemCount] = {QvStageEntry,    QvStageEndOfDxe, QvStageEntry, QvStageReadyToBoot,
                                              QvStageEntry,    QvStageNever,    QvStageNever, QvStageReadyToBoot,
                                              QvStageEndOfDxe, QvStageNever,    QvStageNever};
  EXPECT_EQ(std::memcmp(S.Stage, Stages, sizeof(Stages)), 0);
  EXPECT_EQ(S.StartTriggerCount, 3);
  EXPECT_EQ(S.FeatureDefault, TRUE);
  EXPECT_EQ(S.FastBootMode, QvFastBootFail);
  EXPECT_EQ(S.FastBootFailStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(S.SetupDefaultStatus, EFI_NOT_READY);
  ASSERT_EQ(S.FeatureRowCount, 1u);
  EXPECT_EQ(S.FeatureRows[0].Feature, 2u);
  EXPECT_EQ(S.FeatureRows[0].Argument2, 7u);
  EXPECT_EQ(S.FeatureRows[0].Answer, 0);
  ASSERT_EQ(S.QuestionRowCount, 1u);
  EXPECT_EQ(S.QuestionRows[0].QuestionId, 0x3106u);
  EXPECT_EQ(S.QuestionRows[0].Status, EFI_ACCESS_DENIED);

  // A table may run past the record; only TotalSize counts.
  Bytes.push_back(0xAA);
  EXPECT_EQ(Parse(Bytes), EFI_SUCCESS);
}

TEST(ServicesConfig, AnEmptyScenarioTableInstallsNothing) {
  QV_SERVICES_SETTINGS S;
  ASSERT_EQ(Parse(ServicesRecord({}), &S), EFI_SUCCESS);
  for (UINT8 Stage : S.Stage)
    EXPECT_EQ(Stage, QvStageNever);
  EXPECT_EQ(S.FeatureRowCount + S.QuestionRowCount, 0u);
}

TEST(ServicesConfig, TheDefaultInstallsEveryServiceAtEntryAndOneStartTriggerAfterDispatch) {
  QV_SERVICES_SETTINGS S;
  std::memset(&S, 0xCC, sizeof(S));
  QvDefaultServicesSettings(&S);
  for (QV_SERVICE_ITEM Item : {QvServiceFeatureQuery, QvServiceSetupCallbackDispatch, QvServiceBootDevicePolicy,
                               QvServiceFastBootQuery, QvServiceSystemInfoString})
    EXPECT_EQ(S.Stage[Item], QvStageEntry) << int(Item);
  EXPECT_EQ(S.Stage[QvServiceStartTrigger], QvStageEndOfDxe);
  EXPECT_EQ(S.StartTriggerCount, 1);
  for (QV_SERVICE_ITEM Item : {QvServiceLegacySupport, QvServiceNoVariableList, QvServiceFullBootMarker,
                               QvServiceFormBuildTrigger, QvServiceFormRefreshTrigger})
    EXPECT_EQ(S.Stage[Item], QvStageNever) << int(Item);
  EXPECT_EQ(S.FeatureRowCount + S.QuestionRowCount, 0u);
}

struct Fault {
  const char *What;
  void (*Break)(std::vector<uint8_t> &Bytes);
  EFI_STATUS Status;
};

// Offsets are those the header pins with static_assert.
const Fault kFaults[] = {
    {"truncated header", [](std::vector<uint8_t> &B) { B.resize(sizeof(QV_SERVICES_CONFIG) - 1); },
     EFI_BAD_BUFFER_SIZE},
    {"truncated rows", [](std::vector<uint8_t> &B) { B.pop_back(); }, EFI_BAD_BUFFER_SIZE},
    {"total size past the rows", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, UINT32(B.size() + 16)); },
     EFI_BAD_BUFFER_SIZE},
    {"total size short of the rows", [](std::vector<uint8_t> &B) { Poke<UINT32>(B, 8, UINT32(B.size() - 16)); },
     EFI_BAD_BUFFER_SIZE},
    {"a row count the size does not hold", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 48, 2); },
     EFI_BAD_BUFFER_SIZE},
    {"signature", [](std::vector<uint8_t> &B) { B[0] ^= 1; }, EFI_UNSUPPORTED},
    {"version 2", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 2); }, EFI_INCOMPATIBLE_VERSION},
    {"version 0", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 4, 0); }, EFI_INCOMPATIBLE_VERSION},
    {"header size", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 6, 64); }, EFI_INCOMPATIBLE_VERSION},
    {"feature rows past the limit", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 48, 33); }, EFI_COMPROMISED_DATA},
    {"question rows past the limit", [](std::vector<uint8_t> &B) { Poke<UINT16>(B, 50, 0xFFFF); },
     EFI_COMPROMISED_DATA},
    {"start triggers past the limit", [](std::vector<uint8_t> &B) { B[23] = 17; }, EFI_COMPROMISED_DATA},
    {"a stage past ready_to_boot", [](std::vector<uint8_t> &B) { B[12 + QvServiceFormRefreshTrigger] = 4; },
     EFI_COMPROMISED_DATA},
    {"default answer 2", [](std::vector<uint8_t> &B) { B[24] = 2; }, EFI_COMPROMISED_DATA},
    {"fast boot mode 3", [](std::vector<uint8_t> &B) { B[25] = 3; }, EFI_COMPROMISED_DATA},
    {"reserved header bytes", [](std::vector<uint8_t> &B) { B[53] = 1; }, EFI_COMPROMISED_DATA},
    {"row answer 2", [](std::vector<uint8_t> &B) { B[sizeof(QV_SERVICES_CONFIG) + 12] = 2; }, EFI_COMPROMISED_DATA},
    {"reserved row bytes", [](std::vector<uint8_t> &B) { B[sizeof(QV_SERVICES_CONFIG) + 15] = 1; },
     EFI_COMPROMISED_DATA},
};

TEST(ServicesConfig, BrokenRecordsAreRefusedAndLeaveTheSettingsAlone) {
  for (const Fault &F : kFaults) {
    std::vector<uint8_t> Bytes = FullRecord();
    F.Break(Bytes);
    QV_SERVICES_SETTINGS S;
    std::memset(&S, 0x5A, sizeof(S));
    EXPECT_EQ(Parse(Bytes, &S), F.Status) << F.What;
    EXPECT_EQ(S.StartTriggerCount, 0x5A) << F.What << ": written on failure";
  }
  QV_SERVICES_SETTINGS S;
  EXPECT_EQ(ParseServicesConfig(nullptr, 64, &S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseServicesConfig(FullRecord().data(), 64, nullptr), EFI_INVALID_PARAMETER);
}

// The largest record the limits allow, rows at their ends included.
TEST(ServicesConfig, FullTablesAtTheLimits) {
  ServicesTable Services = FullServices();
  Services.FeatureQuery->Answers.assign(QV_SERVICES_MAX_FEATURE_ROWS, {9, 1, 2, true});
  Services.FeatureQuery->Answers.back().Feature = 10;
  Services.SetupDispatch->Questions.assign(QV_SERVICES_MAX_QUESTION_ROWS, {1, EFI_SUCCESS});
  Services.SetupDispatch->Questions.back() = {UINT64_MAX, EFI_ABORTED};
  Services.StartTrigger->Count = QV_SERVICES_MAX_START_TRIGGERS;
  QV_SERVICES_SETTINGS S;
  ASSERT_EQ(Parse(ServicesRecord(Services), &S), EFI_SUCCESS);
  EXPECT_EQ(S.FeatureRowCount, QV_SERVICES_MAX_FEATURE_ROWS);
  EXPECT_EQ(S.FeatureRows[QV_SERVICES_MAX_FEATURE_ROWS - 1].Feature, 10u);
  EXPECT_EQ(S.QuestionRows[QV_SERVICES_MAX_QUESTION_ROWS - 1].QuestionId, UINT64_MAX);
  EXPECT_EQ(S.QuestionRows[QV_SERVICES_MAX_QUESTION_ROWS - 1].Status, EFI_ABORTED);
  EXPECT_EQ(S.StartTriggerCount, QV_SERVICES_MAX_START_TRIGGERS);
}

} // namespace
} // namespace qv::host::qvsim
