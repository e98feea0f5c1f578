/*
 * Turns the binary services record into QV_SERVICES_SETTINGS, or fills the same structure with
 * defaults when there is no record. ParseServicesConfig works on a local copy of the header and
 * checks identity, counts, sizes and values in that order, since each offset it computes later
 * rests on those checks. Rows are then copied into the settings, while the sections go to
 * WalkServicesSections.
 */
#include "ServicesConfig.h"

#include "ServicesConfigSections.h"
#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

// Runs before the other checks because the meaning of every later field depends on the version.
[[nodiscard]] EFI_STATUS CheckIdentity(const QV_SERVICES_CONFIG &Header) {
  if (Header.Signature != QV_SERVICES_CONFIG_SIGNATURE) return EFI_UNSUPPORTED;
  if (Header.Version != QV_SERVICES_CONFIG_VERSION || Header.HeaderSize != sizeof(QV_SERVICES_CONFIG)) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  return EFI_SUCCESS;
}

// The counts are checked against their limits first, so the size sums below cannot overflow.
[[nodiscard]] EFI_STATUS CheckCounts(const QV_SERVICES_CONFIG &Header) {
  if (Header.FeatureRowCount > QV_SERVICES_MAX_FEATURE_ROWS) return EFI_COMPROMISED_DATA;
  if (Header.QuestionRowCount > QV_SERVICES_MAX_QUESTION_ROWS) return EFI_COMPROMISED_DATA;
  if (Header.StartTriggerCount > QV_SERVICES_MAX_START_TRIGGERS) return EFI_COMPROMISED_DATA;
  return EFI_SUCCESS;
}

// Both row types are 16 bytes, so 2 feature rows and 3 question rows give 80.
UINTN RowBytes(const QV_SERVICES_CONFIG &Header) {
  return Header.FeatureRowCount * sizeof(QV_SERVICES_FEATURE_ROW) +
         Header.QuestionRowCount * sizeof(QV_SERVICES_QUESTION_ROW);
}

// The sections fill what the rows leave of TotalSize; the walk over them checks that exactly.
[[nodiscard]] EFI_STATUS CheckSizes(const QV_SERVICES_CONFIG &Header, UINTN Size) {
  if (Header.TotalSize > QV_SERVICES_MAX_TOTAL_SIZE || Size < Header.TotalSize) return EFI_BAD_BUFFER_SIZE;
  // Keeps the unsigned subtraction that yields SectionBytes from wrapping. With one row of each
  // type the minimum is 80 + 32 = 112: a TotalSize of 111 is refused, and 112 leaves zero bytes of
  // sections.
  if (Header.TotalSize < sizeof(QV_SERVICES_CONFIG) + RowBytes(Header)) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

BOOLEAN IsFlag(UINT8 Value) { return Value <= 1; }

[[nodiscard]] EFI_STATUS CheckHeaderValues(const QV_SERVICES_CONFIG &Header) {
  for (UINTN Slot = 0; Slot < QV_SERVICES_STAGE_SLOTS; ++Slot) {
    // Slots 0 to 19 belong to items and may hold 0 to 3; slots 20 to 31 must be 0. A nonzero byte
    // there has to be refused here, because CopySettings drops those slots.
    UINT8 Limit = Slot < QvServiceItemCount ? QvStageReadyToBoot : QvStageNever;
    if (Header.Stage[Slot] > Limit) return EFI_COMPROMISED_DATA;
  }
  if (!IsFlag(Header.FeatureDefault) || !IsFlag(Header.ReservedDescriptionsOn)) return EFI_COMPROMISED_DATA;
  if (Header.FastBootMode > QvFastBootFail) return EFI_COMPROMISED_DATA;
  if (Header.Reserved != 0 || Header.Reserved2 != 0) return EFI_COMPROMISED_DATA;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CheckFeatureRows(const UINT8 *Rows, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    QV_SERVICES_FEATURE_ROW Row;
    // Rows is a plain byte pointer, so each row is copied into a typed local before its fields are
    // read.
    CopyMem(&Row, Rows + Index * sizeof(Row), sizeof(Row));
    if (!IsFlag(Row.Answer)) return EFI_COMPROMISED_DATA;
    if (Row.Reserved[0] != 0 || Row.Reserved[1] != 0 || Row.Reserved[2] != 0) return EFI_COMPROMISED_DATA;
  }
  return EFI_SUCCESS;
}

// Needs a header that passed CheckCounts: the row arrays have fixed sizes and the copies below do
// not check them again.
VOID CopySettings(const QV_SERVICES_CONFIG &Header, const UINT8 *Rows, QV_SERVICES_SETTINGS *Settings) {
  ZeroMem(Settings, sizeof(*Settings));
  // The size is the destination's, 20 bytes, not the 32 of the header.
  CopyMem(Settings->Stage, Header.Stage, sizeof(Settings->Stage));
  Settings->StartTriggerCount = Header.StartTriggerCount;
  Settings->FeatureDefault = Header.FeatureDefault;
  Settings->FastBootMode = Header.FastBootMode;
  Settings->FastBootValue = Header.FastBootValue;
  Settings->FastBootFailStatus = Header.FastBootFailStatus;
  Settings->SetupDefaultStatus = Header.SetupDefaultStatus;
  Settings->ReservedDescriptionsOn = Header.ReservedDescriptionsOn;
  Settings->FeatureRowCount = Header.FeatureRowCount;
  UINTN FeatureBytes = Header.FeatureRowCount * sizeof(QV_SERVICES_FEATURE_ROW);
  CopyMem(Settings->FeatureRows, Rows, FeatureBytes);
  Settings->QuestionRowCount = Header.QuestionRowCount;
  CopyMem(Settings->QuestionRows, Rows + FeatureBytes, Header.QuestionRowCount * sizeof(QV_SERVICES_QUESTION_ROW));
  // Comes before the second section walk, so these defaults cannot overwrite what that walk
  // stores.
  QvDefaultSecuritySettings(&Settings->Security);
}

} // namespace

// The sections are walked twice, once to check and once to point the settings at them, so that a
// refused record leaves *Settings as it was without a second copy of the settings on the stack.
EFI_STATUS ParseServicesConfig(const VOID *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings) {
  if (Bytes == nullptr || Settings == nullptr) return EFI_INVALID_PARAMETER;
  if ((reinterpret_cast<UINTN>(Bytes) & 7) != 0) return EFI_INVALID_PARAMETER;
  if (Size < sizeof(QV_SERVICES_CONFIG)) return EFI_BAD_BUFFER_SIZE;
  QV_SERVICES_CONFIG Header;
  CopyMem(&Header, Bytes, sizeof(Header));
  RETURN_IF_ERROR(CheckIdentity(Header));
  RETURN_IF_ERROR(CheckCounts(Header));
  RETURN_IF_ERROR(CheckSizes(Header, Size));
  RETURN_IF_ERROR(CheckHeaderValues(Header));
  const UINT8 *Rows = static_cast<const UINT8 *>(Bytes) + sizeof(QV_SERVICES_CONFIG);
  RETURN_IF_ERROR(CheckFeatureRows(Rows, Header.FeatureRowCount));
  const UINT8 *Sections = Rows + RowBytes(Header);
  UINTN SectionBytes = Header.TotalSize - sizeof(QV_SERVICES_CONFIG) - RowBytes(Header);
  // With a null Settings the walk only checks.
  RETURN_IF_ERROR(WalkServicesSections(Sections, SectionBytes, nullptr));
  CopySettings(Header, Rows, Settings);
  // The bytes must not change between the two walks: CopySettings has already replaced *Settings,
  // so a failure here would not leave it as it was.
  return WalkServicesSections(Sections, SectionBytes, Settings);
}

VOID QvDefaultServicesSettings(QV_SERVICES_SETTINGS *Settings) {
  if (Settings == nullptr) return;
  // Zero is QvStageNever, so an item not named below is not installed, and every row and section
  // list starts empty.
  ZeroMem(Settings, sizeof(*Settings));
  const QV_SERVICE_ITEM Services[] = {QvServiceFeatureQuery,  QvServiceSetupCallbackDispatch, QvServiceBootDevicePolicy,
                                      QvServiceFastBootQuery, QvServiceSystemInfoString,      QvServiceSecuritySettings,
                                      QvServicePlatformCrypto};
  for (QV_SERVICE_ITEM Item : Services)
    Settings->Stage[Item] = QvStageEntry;
  Settings->Stage[QvServiceStartTrigger] = QvStageEndOfDxe;
  Settings->StartTriggerCount = 1;
  // This and the next three assignments spell out values that are already zero. FastBootFailStatus
  // stays zero too, as it matters only in QvFastBootFail mode.
  Settings->FeatureDefault = FALSE;
  Settings->FastBootMode = QvFastBootAnswer;
  Settings->FastBootValue = 0;
  Settings->SetupDefaultStatus = EFI_SUCCESS;
  QvDefaultSecuritySettings(&Settings->Security);
}
