#include "ServicesRecord.h"

#include <cstring>

namespace qv::host::qvsim {
namespace {

template <class T> void Replace(std::optional<T> &Value, const std::optional<T> &Replacement) {
  if (Replacement) Value = Replacement;
}

template <class T> QV_SERVICE_STAGE StageOf(const std::optional<T> &Value) {
  return Value ? Value->Stage : QvStageNever;
}
QV_SERVICE_STAGE StageOf(const std::optional<QV_SERVICE_STAGE> &Value) { return Value.value_or(QvStageNever); }

void PutStages(const ServicesTable &S, QV_SERVICES_CONFIG &Header) {
  const std::pair<QV_SERVICE_ITEM, QV_SERVICE_STAGE> Stages[] = {
      {QvServiceFeatureQuery, StageOf(S.FeatureQuery)},
      {QvServiceSetupCallbackDispatch, StageOf(S.SetupDispatch)},
      {QvServiceBootDevicePolicy, StageOf(S.BootDevicePolicy)},
      {QvServiceFastBootQuery, StageOf(S.FastBootQuery)},
      {QvServiceSystemInfoString, StageOf(S.SystemInfoString)},
      {QvServiceLegacySupport, StageOf(S.LegacySupport)},
      {QvServiceNoVariableList, StageOf(S.NoVariableList)},
      {QvServiceFullBootMarker, StageOf(S.FullBootMarker)},
      {QvServiceStartTrigger, StageOf(S.StartTrigger)},
      {QvServiceFormBuildTrigger, StageOf(S.FormBuildTrigger)},
      {QvServiceFormRefreshTrigger, StageOf(S.FormRefreshTrigger)},
  };
  static_assert(std::size(Stages) == QvServiceItemCount);
  for (const auto &[Item, Stage] : Stages)
    Header.Stage[Item] = Stage;
}

void PutAnswers(const ServicesTable &S, QV_SERVICES_CONFIG &Header) {
  Header.StartTriggerCount = static_cast<uint8_t>(S.StartTrigger ? S.StartTrigger->Count : 1);
  Header.FeatureDefault = S.FeatureQuery && S.FeatureQuery->Answer ? 1 : 0;
  Header.SetupDefaultStatus = S.SetupDispatch ? S.SetupDispatch->Status : 0;
  Header.FastBootMode = S.FastBootQuery ? S.FastBootQuery->Mode : QvFastBootAnswer;
  Header.FastBootValue = S.FastBootQuery ? S.FastBootQuery->Answer : 0;
  Header.FastBootFailStatus = S.FastBootQuery ? S.FastBootQuery->FailStatus : 0;
}

template <class Row> void Append(std::vector<uint8_t> &Bytes, const Row &Value) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Row));
}

} // namespace

ServicesTable MergeServices(const ServicesTable &Scenario, const ServicesTable *Boot) {
  ServicesTable Merged = Scenario;
  if (Boot == nullptr) return Merged;
  Replace(Merged.FeatureQuery, Boot->FeatureQuery);
  Replace(Merged.SetupDispatch, Boot->SetupDispatch);
  Replace(Merged.BootDevicePolicy, Boot->BootDevicePolicy);
  Replace(Merged.FastBootQuery, Boot->FastBootQuery);
  Replace(Merged.SystemInfoString, Boot->SystemInfoString);
  Replace(Merged.StartTrigger, Boot->StartTrigger);
  Replace(Merged.FormBuildTrigger, Boot->FormBuildTrigger);
  Replace(Merged.FormRefreshTrigger, Boot->FormRefreshTrigger);
  Replace(Merged.LegacySupport, Boot->LegacySupport);
  Replace(Merged.NoVariableList, Boot->NoVariableList);
  Replace(Merged.FullBootMarker, Boot->FullBootMarker);
  return Merged;
}

std::vector<uint8_t> ServicesRecord(const ServicesTable &Services) {
  std::vector<FeatureAnswer> Features =
      Services.FeatureQuery ? Services.FeatureQuery->Answers : std::vector<FeatureAnswer>{};
  std::vector<QuestionAnswer> Questions =
      Services.SetupDispatch ? Services.SetupDispatch->Questions : std::vector<QuestionAnswer>{};
  QV_SERVICES_CONFIG Header{};
  Header.Signature = QV_SERVICES_CONFIG_SIGNATURE;
  Header.Version = QV_SERVICES_CONFIG_VERSION;
  Header.HeaderSize = sizeof(QV_SERVICES_CONFIG);
  Header.TotalSize =
      static_cast<uint32_t>(sizeof(QV_SERVICES_CONFIG) + Features.size() * sizeof(QV_SERVICES_FEATURE_ROW) +
                            Questions.size() * sizeof(QV_SERVICES_QUESTION_ROW));
  Header.FeatureRowCount = static_cast<uint16_t>(Features.size());
  Header.QuestionRowCount = static_cast<uint16_t>(Questions.size());
  PutStages(Services, Header);
  PutAnswers(Services, Header);

  std::vector<uint8_t> Bytes;
  Append(Bytes, Header);
  for (const FeatureAnswer &Feature : Features)
    Append(
        Bytes,
        QV_SERVICES_FEATURE_ROW{
            Feature.Feature, Feature.Argument1, Feature.Argument2, static_cast<uint8_t>(Feature.Answer ? 1 : 0), {}});
  for (const QuestionAnswer &Question : Questions)
    Append(Bytes, QV_SERVICES_QUESTION_ROW{Question.QuestionId, Question.Status});
  return Bytes;
}

} // namespace qv::host::qvsim
