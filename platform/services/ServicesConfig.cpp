#include "ServicesConfig.h"

#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

[[nodiscard]] EFI_STATUS CheckIdentity(const QV_SERVICES_CONFIG &Header) {
  if (Header.Signature != QV_SERVICES_CONFIG_SIGNATURE) return EFI_UNSUPPORTED;
  if (Header.Version != QV_SERVICES_CONFIG_VERSION || Header.HeaderSize != sizeof(QV_SERVICES_CONFIG)) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  return EFI_SUCCESS;
}

// The counts are checked against their limits first, so the size sum below cannot overflow.
[[nodiscard]] EFI_STATUS CheckCounts(const QV_SERVICES_CONFIG &Header) {
  if (Header.FeatureRowCount > QV_SERVICES_MAX_FEATURE_ROWS) return EFI_COMPROMISED_DATA;
  if (Header.QuestionRowCount > QV_SERVICES_MAX_QUESTION_ROWS) return EFI_COMPROMISED_DATA;
  if (Header.StartTriggerCount > QV_SERVICES_MAX_START_TRIGGERS) return EFI_COMPROMISED_DATA;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CheckSizes(const QV_SERVICES_CONFIG &Header, UINTN Size) {
  UINTN Expected = sizeof(QV_SERVICES_CONFIG) + Header.FeatureRowCount * sizeof(QV_SERVICES_FEATURE_ROW) +
                   Header.QuestionRowCount * sizeof(QV_SERVICES_QUESTION_ROW);
  if (Header.TotalSize != Expected || Size < Expected) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

BOOLEAN IsFlag(UINT8 Value) { return Value <= 1; }

[[nodiscard]] EFI_STATUS CheckHeaderValues(const QV_SERVICES_CONFIG &Header) {
  for (UINT8 Stage : Header.Stage) {
    if (Stage > QvStageReadyToBoot) return EFI_COMPROMISED_DATA;
  }
  if (!IsFlag(Header.FeatureDefault) || Header.FastBootMode > QvFastBootFail) return EFI_COMPROMISED_DATA;
  if (Header.Reserved != 0 || Header.Reserved2 != 0) return EFI_COMPROMISED_DATA;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CheckFeatureRows(const QV_SERVICES_FEATURE_ROW *Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    QV_SERVICES_FEATURE_ROW Row;
    CopyMem(&Row, &Rows[Index], sizeof(Row));
    if (!IsFlag(Row.Answer)) return EFI_COMPROMISED_DATA;
    if (Row.Reserved[0] != 0 || Row.Reserved[1] != 0 || Row.Reserved[2] != 0) return EFI_COMPROMISED_DATA;
  }
  return EFI_SUCCESS;
}

VOID CopySettings(const QV_SERVICES_CONFIG &Header, const UINT8 *Rows, QV_SERVICES_SETTINGS *Settings) {
  ZeroMem(Settings, sizeof(*Settings));
  CopyMem(Settings->Stage, Header.Stage, sizeof(Settings->Stage));
  Settings->StartTriggerCount = Header.StartTriggerCount;
  Settings->FeatureDefault = Header.FeatureDefault;
  Settings->FastBootMode = Header.FastBootMode;
  Settings->FastBootValue = Header.FastBootValue;
  Settings->FastBootFailStatus = Header.FastBootFailStatus;
  Settings->SetupDefaultStatus = Header.SetupDefaultStatus;
  Settings->FeatureRowCount = Header.FeatureRowCount;
  UINTN FeatureBytes = Header.FeatureRowCount * sizeof(QV_SERVICES_FEATURE_ROW);
  CopyMem(Settings->FeatureRows, Rows, FeatureBytes);
  Settings->QuestionRowCount = Header.QuestionRowCount;
  CopyMem(Settings->QuestionRows, Rows + FeatureBytes, Header.QuestionRowCount * sizeof(QV_SERVICES_QUESTION_ROW));
}

} // namespace

EFI_STATUS ParseServicesConfig(const VOID *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings) {
  if (Bytes == nullptr || Settings == nullptr) return EFI_INVALID_PARAMETER;
  if (Size < sizeof(QV_SERVICES_CONFIG)) return EFI_BAD_BUFFER_SIZE;
  QV_SERVICES_CONFIG Header;
  CopyMem(&Header, Bytes, sizeof(Header));
  RETURN_IF_ERROR(CheckIdentity(Header));
  RETURN_IF_ERROR(CheckCounts(Header));
  RETURN_IF_ERROR(CheckSizes(Header, Size));
  RETURN_IF_ERROR(CheckHeaderValues(Header));
  const UINT8 *Rows = static_cast<const UINT8 *>(Bytes) + sizeof(QV_SERVICES_CONFIG);
  RETURN_IF_ERROR(CheckFeatureRows(reinterpret_cast<const QV_SERVICES_FEATURE_ROW *>(Rows), Header.FeatureRowCount));
  CopySettings(Header, Rows, Settings);
  return EFI_SUCCESS;
}

VOID QvDefaultServicesSettings(QV_SERVICES_SETTINGS *Settings) {
  if (Settings == nullptr) return;
  ZeroMem(Settings, sizeof(*Settings));
  const QV_SERVICE_ITEM Services[] = {QvServiceFeatureQuery, QvServiceSetupCallbackDispatch, QvServiceBootDevicePolicy,
                                      QvServiceFastBootQuery, QvServiceSystemInfoString};
  for (QV_SERVICE_ITEM Item : Services)
    Settings->Stage[Item] = QvStageEntry;
  Settings->Stage[QvServiceStartTrigger] = QvStageEndOfDxe;
  Settings->StartTriggerCount = 1;
  Settings->FeatureDefault = FALSE;
  Settings->FastBootMode = QvFastBootAnswer;
  Settings->FastBootValue = 0;
  Settings->SetupDefaultStatus = EFI_SUCCESS;
}
