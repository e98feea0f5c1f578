// What the platform services stand-in installs, and when: a binary record the platform publishes as a
// configuration table, and the pure parser that checks it. Without the table (OVMF) the stand-in uses
// QvDefaultServicesSettings.
#pragma once

#include "uefi/Uefi.h"

constexpr EFI_GUID gQvServicesConfigTableGuid = {
    0xbaed767c, 0x7bad, 0x462c, {0x9b, 0x87, 0x3f, 0x9e, 0x18, 0x69, 0x1b, 0x5f}};

// Everything the stand-in can install; the values index QV_SERVICES_CONFIG::Stage.
enum QV_SERVICE_ITEM : UINT8 {
  QvServiceFeatureQuery = 0,
  QvServiceSetupCallbackDispatch = 1,
  QvServiceBootDevicePolicy = 2,
  QvServiceFastBootQuery = 3,
  QvServiceSystemInfoString = 4,
  QvServiceLegacySupport = 5,
  QvServiceNoVariableList = 6,
  QvServiceFullBootMarker = 7,
  QvServiceStartTrigger = 8,
  QvServiceFormBuildTrigger = 9,
  QvServiceFormRefreshTrigger = 10,
  QvServiceItemCount = 11,
};

// When an item is installed: never, in the stand-in's entry point, in its EndOfDxe handler (after
// every driver), or in its ReadyToBoot handler.
enum QV_SERVICE_STAGE : UINT8 {
  QvStageNever = 0,
  QvStageEntry = 1,
  QvStageEndOfDxe = 2,
  QvStageReadyToBoot = 3,
};

// What the fast boot query answers: EFI_SUCCESS with FastBootValue written, EFI_SUCCESS with the
// caller's preset left as it was, or FastBootFailStatus with the value untouched.
enum QV_FAST_BOOT_MODE : UINT8 {
  QvFastBootAnswer = 0,
  QvFastBootPreset = 1,
  QvFastBootFail = 2,
};

constexpr UINT32 QV_SERVICES_CONFIG_SIGNATURE = 0x43535651; // the stored bytes read "QVSC"
constexpr UINT16 QV_SERVICES_CONFIG_VERSION = 1;
constexpr UINTN QV_SERVICES_MAX_FEATURE_ROWS = 32;
constexpr UINTN QV_SERVICES_MAX_QUESTION_ROWS = 32;
constexpr UINT8 QV_SERVICES_MAX_START_TRIGGERS = 16;

// The record: this header, then FeatureRowCount feature rows, then QuestionRowCount question rows.
// Reserved fields are zero.
#pragma pack(push, 1)
struct QV_SERVICES_CONFIG {
  UINT32 Signature;
  UINT16 Version;
  UINT16 HeaderSize; // sizeof(QV_SERVICES_CONFIG)
  UINT32 TotalSize;  // the header and every row
  UINT8 Stage[QvServiceItemCount];
  UINT8 StartTriggerCount; // each start trigger on a handle of its own
  UINT8 FeatureDefault;    // the feature query's answer when no row matches (0 or 1)
  UINT8 FastBootMode;      // QV_FAST_BOOT_MODE
  UINT16 Reserved;
  UINT32 FastBootValue;      // written by QvFastBootAnswer
  UINT64 FastBootFailStatus; // returned by QvFastBootFail
  UINT64 SetupDefaultStatus; // what RegisterQuestionHandler returns for an id without a row
  UINT16 FeatureRowCount;    // at most QV_SERVICES_MAX_FEATURE_ROWS
  UINT16 QuestionRowCount;   // at most QV_SERVICES_MAX_QUESTION_ROWS
  UINT32 Reserved2;
};

// IsFeatureEnabled(Feature, Argument1, Argument2) answers Answer (0 or 1).
struct QV_SERVICES_FEATURE_ROW {
  UINT32 Feature;
  UINT32 Argument1;
  UINT32 Argument2;
  UINT8 Answer;
  UINT8 Reserved[3];
};

// RegisterQuestionHandler(QuestionId, ...) returns Status.
struct QV_SERVICES_QUESTION_ROW {
  UINT64 QuestionId;
  UINT64 Status;
};
#pragma pack(pop)
static_assert(sizeof(QV_SERVICES_CONFIG) == 56);
static_assert(offsetof(QV_SERVICES_CONFIG, Version) == 4);
static_assert(offsetof(QV_SERVICES_CONFIG, HeaderSize) == 6);
static_assert(offsetof(QV_SERVICES_CONFIG, TotalSize) == 8);
static_assert(offsetof(QV_SERVICES_CONFIG, Stage) == 12);
static_assert(offsetof(QV_SERVICES_CONFIG, StartTriggerCount) == 23);
static_assert(offsetof(QV_SERVICES_CONFIG, FeatureDefault) == 24);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootMode) == 25);
static_assert(offsetof(QV_SERVICES_CONFIG, Reserved) == 26);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootValue) == 28);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootFailStatus) == 32);
static_assert(offsetof(QV_SERVICES_CONFIG, SetupDefaultStatus) == 40);
static_assert(offsetof(QV_SERVICES_CONFIG, FeatureRowCount) == 48);
static_assert(offsetof(QV_SERVICES_CONFIG, QuestionRowCount) == 50);
static_assert(offsetof(QV_SERVICES_CONFIG, Reserved2) == 52);
static_assert(sizeof(QV_SERVICES_FEATURE_ROW) == 16);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Argument1) == 4);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Argument2) == 8);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Answer) == 12);
static_assert(sizeof(QV_SERVICES_QUESTION_ROW) == 16);
static_assert(offsetof(QV_SERVICES_QUESTION_ROW, Status) == 8);

// The record as the stand-in keeps it: copied out of the table, so the table may go away.
struct QV_SERVICES_SETTINGS {
  UINT8 Stage[QvServiceItemCount]; // QV_SERVICE_STAGE
  UINT8 StartTriggerCount;
  BOOLEAN FeatureDefault;
  UINT8 FastBootMode; // QV_FAST_BOOT_MODE
  UINT32 FastBootValue;
  EFI_STATUS FastBootFailStatus;
  EFI_STATUS SetupDefaultStatus;
  UINTN FeatureRowCount;
  QV_SERVICES_FEATURE_ROW FeatureRows[QV_SERVICES_MAX_FEATURE_ROWS];
  UINTN QuestionRowCount;
  QV_SERVICES_QUESTION_ROW QuestionRows[QV_SERVICES_MAX_QUESTION_ROWS];
};

// Checks Size bytes at Bytes as a QV_SERVICES_CONFIG record and copies it out. Pure: no service calls.
// Bytes beyond TotalSize are ignored.
//   EFI_SUCCESS               *Settings written.
//   EFI_INVALID_PARAMETER     Bytes or Settings null.
//   EFI_BAD_BUFFER_SIZE       Size is below the header or below TotalSize, or TotalSize is not the
//                             header plus the rows it counts.
//   EFI_UNSUPPORTED           the signature is not QV_SERVICES_CONFIG_SIGNATURE.
//   EFI_INCOMPATIBLE_VERSION  Version or HeaderSize is not this parser's.
//   EFI_COMPROMISED_DATA      a value is out of range: a stage, a count, the fast boot mode, a 0-or-1
//                             answer, or a reserved field that is not zero.
[[nodiscard]] EFI_STATUS ParseServicesConfig(const VOID *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings);

// The configuration without a table: every service at entry, one start trigger at EndOfDxe, nothing
// else; features answer FALSE, question handlers register with EFI_SUCCESS, and the fast boot query
// answers 0 (a full boot).
VOID QvDefaultServicesSettings(QV_SERVICES_SETTINGS *Settings);
