// What the platform services stand-in installs, and when: a binary record the platform publishes as a
// configuration table, and the pure parser that checks it. Without the table (OVMF) the stand-in uses
// QvDefaultServicesSettings.
#pragma once

#include "ServicesConfigSecurity.h"
#include "uefi/Pcd.h"
#include "uefi/Uefi.h"

constexpr EFI_GUID gQvServicesConfigTableGuid = {
    0xbaed767c, 0x7bad, 0x462c, {0x9b, 0x87, 0x3f, 0x9e, 0x18, 0x69, 0x1b, 0x5f}};

// Everything the stand-in can install; the values index QV_SERVICES_CONFIG::Stage. The install
// order within a stage is Stages.cpp's, not this numbering.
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
  QvServiceBootDeviceFilter = 11,
  QvServiceDeviceNames = 12,
  QvServiceSecuritySettings = 13,
  QvServicePlatformCrypto = 14,
  QvServiceVariableArch = 15,
  QvServiceBootPhaseSignal = 16,
  QvServiceEncryptedVolume = 17,
  QvServicePostBootHook = 18,
  QvServiceNetworkReady = 19,
  QvServiceItemCount = 20,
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
constexpr UINT16 QV_SERVICES_CONFIG_VERSION = 4;
constexpr UINTN QV_SERVICES_STAGE_SLOTS = 32; // Stage bytes in the header; those past the items are zero
constexpr UINTN QV_SERVICES_MAX_FEATURE_ROWS = 32;
constexpr UINTN QV_SERVICES_MAX_QUESTION_ROWS = 32;
constexpr UINT8 QV_SERVICES_MAX_START_TRIGGERS = 16;
constexpr UINTN QV_SERVICES_MAX_FILTER_RULES = 32;
constexpr UINTN QV_SERVICES_MAX_DEVICE_NAMES = 32;
constexpr UINTN QV_SERVICES_MAX_POLICY_NODES = 32;
constexpr UINTN QV_SERVICES_MAX_RESERVED_DESCRIPTIONS = 16;
constexpr UINTN QV_SERVICES_MAX_TEXT_CHARS = 1024; // a name or description, terminator not counted
constexpr UINTN QV_SERVICES_MAX_PATH_SIZE = 1024;  // a device path, end node included
constexpr UINTN QV_SERVICES_MAX_PCD_TOKENS = 32;
constexpr UINTN QV_SERVICES_MAX_PCD_BYTES = 1024; // a pointer token's value
// The most a record may claim for itself: the stand-in copies that much out of the table.
constexpr UINT32 QV_SERVICES_MAX_TOTAL_SIZE = 1u << 20;

// The record: this header, FeatureRowCount feature rows, QuestionRowCount question rows, then
// sections (QV_SERVICES_SECTION) up to TotalSize. Reserved fields and padding are zero.
#pragma pack(push, 1)
struct QV_SERVICES_CONFIG {
  UINT32 Signature;
  UINT16 Version;
  UINT16 HeaderSize; // sizeof(QV_SERVICES_CONFIG)
  UINT32 TotalSize;  // the header, every row and every section
  UINT8 Stage[QV_SERVICES_STAGE_SLOTS];
  UINT8 StartTriggerCount;      // each start trigger on a handle of its own
  UINT8 FeatureDefault;         // the feature query's answer when no row matches (0 or 1)
  UINT8 FastBootMode;           // QV_FAST_BOOT_MODE
  UINT8 ReservedDescriptionsOn; // 1: the policy hands out a reserved list (of the sections' entries, maybe none)
  UINT32 FastBootValue;         // written by QvFastBootAnswer
  UINT32 Reserved;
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

// One section: this header, the fixed fields of its type, then its texts (CHAR16, each followed by
// a terminator) and its device path, zero-padded to a multiple of 8. Sections of one type keep
// their order.
struct QV_SERVICES_SECTION {
  UINT16 Type; // QV_SERVICES_SECTION_TYPE
  UINT16 Reserved;
  UINT32 Size; // the whole section, padding included
};

enum QV_SERVICES_SECTION_TYPE : UINT16 {
  QvSectionFilterRule = 1,
  QvSectionDeviceName = 2,
  QvSectionPolicyNode = 3,
  QvSectionReservedDescription = 4,
  QvSectionPcdToken = 5, // read by the PCD shim on real firmware; the stand-in ignores it
  QvSectionTriggers = 6, // read by the triggers installer on real firmware; at most one
  QvSectionDialogServices = 7,
  // The security settings and crypto services (ServicesConfigSecurity.h).
  QvSectionSecurity = 16,
  QvSectionSecurityAccount = 17,
  QvSectionCrypto = 18,
};

// The boot device filter's rules, first match wins; a device no rule matches is allowed.
enum QV_FILTER_ANSWER : UINT8 {
  QvFilterRefuse = 0, // EFI_SUCCESS with *Allow FALSE
  QvFilterAllow = 1,  // EFI_SUCCESS with *Allow TRUE
  QvFilterFail = 2,   // Status returned, *Allow untouched
};
enum QV_FILTER_MATCH : UINT8 {
  QvFilterExact = 0,  // the device's path is the rule's path
  QvFilterPrefix = 1, // the device's path starts with the rule's nodes
};
struct QV_SERVICES_FILTER_RULE { // then the path
  UINT8 Answer;                  // QV_FILTER_ANSWER
  UINT8 Match;                   // QV_FILTER_MATCH
  UINT16 Reserved;
  UINT32 PathSize;
  UINT64 Status; // QvFilterFail only; zero otherwise
};

// What the device name protocol's interface on the handle is.
enum QV_DEVICE_NAME_FORM : UINT8 {
  QvNameTerminated = 0,   // the name and its terminator
  QvNameUnterminated = 1, // the name's characters alone (at least QV_DEVICE_NAME_MAX_SCAN of them)
  QvNameNull = 2,         // a NULL interface; the name is empty
};
struct QV_SERVICES_DEVICE_NAME { // then the name, then the path of the handle
  UINT8 Form;                    // QV_DEVICE_NAME_FORM
  UINT8 Reserved;
  UINT16 NameChars;
  UINT32 PathSize;
};

// Whether a policy node is Present: as given, or whether a handle with its path exists when the
// list is built (at install and at each RefreshDevices).
enum QV_POLICY_PRESENCE : UINT8 {
  QvPresenceAbsent = 0,
  QvPresencePresent = 1,
  QvPresenceByMachine = 2,
};
struct QV_SERVICES_POLICY_NODE { // then the name, the display name and the path
  UINT64 Key;
  UINT64 SortKey;
  UINT16 Instance;
  UINT8 ClassMask;
  UINT8 Enabled;  // 0 or 1
  UINT8 Presence; // QV_POLICY_PRESENCE
  UINT8 Reserved;
  UINT16 NameChars;
  UINT16 DisplayNameChars;
  UINT16 Reserved2;
  UINT32 PathSize;
};

struct QV_SERVICES_RESERVED_DESCRIPTION { // then the text
  UINT16 Chars;
  UINT16 Reserved;
  UINT32 Reserved2;
};
// One of the platform's dynamic PCDs, as the PCD shim serves it on real firmware (the emulator serves
// the scenario's PCDs itself). Token numbers are not 0 and unique across the record.
struct QV_SERVICES_PCD_TOKEN { // then a pointer token's Size bytes
  EFI_GUID TokenSpace;
  UINT64 TokenNumber;
  UINT64 Value; // the integer and Boolean types, within the type's range; 0 for a pointer
  UINT8 Type;   // EFI_PCD_TYPE
  UINT8 Reserved[3];
  UINT32 Size;    // a pointer: the value's bytes; 0 otherwise
  UINT32 MaxSize; // a pointer: what SetPtr may store, at least Size; 0 otherwise
  UINT32 Reserved2;
};

// What the triggers installer, loaded after every other driver on real firmware, installs in the
// platform boot manager's place.
struct QV_SERVICES_TRIGGERS {
  UINT8 StartTriggerCount; // at most QV_SERVICES_MAX_START_TRIGGERS, each on a handle of its own
  UINT8 LegacySupport;     // 0 or 1
  UINT8 Reserved[6];
};

// The four dialog services, each installed at its own stage (a record without this section installs
// none of them). At most one such section.
enum QV_DIALOG_ITEM : UINT8 {
  QvDialogService = 0,
  QvDialogUiScreen = 1,
  QvDialogConfirmCode = 2,
  QvDialogModeQuery = 3,
  QvDialogItemCount = 4,
};
struct QV_SERVICES_DIALOGS {
  UINT8 Stage[QvDialogItemCount]; // QV_SERVICE_STAGE
  UINT8 PromptsSuppressed;        // the mode query's answer (0 or 1)
  UINT8 Reserved[3];
  UINT64 CodeSeed; // seeds the digits of the confirm codes
};
#pragma pack(pop)
static_assert(sizeof(QV_SERVICES_PCD_TOKEN) == 48);
static_assert(offsetof(QV_SERVICES_PCD_TOKEN, TokenNumber) == 16);
static_assert(offsetof(QV_SERVICES_PCD_TOKEN, Value) == 24);
static_assert(offsetof(QV_SERVICES_PCD_TOKEN, Type) == 32);
static_assert(offsetof(QV_SERVICES_PCD_TOKEN, Size) == 36);
static_assert(offsetof(QV_SERVICES_PCD_TOKEN, MaxSize) == 40);
static_assert(sizeof(QV_SERVICES_TRIGGERS) == 8);
static_assert(sizeof(QV_SERVICES_CONFIG) == 80);
static_assert(offsetof(QV_SERVICES_CONFIG, Version) == 4);
static_assert(offsetof(QV_SERVICES_CONFIG, HeaderSize) == 6);
static_assert(offsetof(QV_SERVICES_CONFIG, TotalSize) == 8);
static_assert(offsetof(QV_SERVICES_CONFIG, Stage) == 12);
static_assert(offsetof(QV_SERVICES_CONFIG, StartTriggerCount) == 44);
static_assert(offsetof(QV_SERVICES_CONFIG, FeatureDefault) == 45);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootMode) == 46);
static_assert(offsetof(QV_SERVICES_CONFIG, ReservedDescriptionsOn) == 47);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootValue) == 48);
static_assert(offsetof(QV_SERVICES_CONFIG, Reserved) == 52);
static_assert(offsetof(QV_SERVICES_CONFIG, FastBootFailStatus) == 56);
static_assert(offsetof(QV_SERVICES_CONFIG, SetupDefaultStatus) == 64);
static_assert(offsetof(QV_SERVICES_CONFIG, FeatureRowCount) == 72);
static_assert(offsetof(QV_SERVICES_CONFIG, QuestionRowCount) == 74);
static_assert(offsetof(QV_SERVICES_CONFIG, Reserved2) == 76);
static_assert(QvServiceItemCount <= QV_SERVICES_STAGE_SLOTS);
static_assert(sizeof(QV_SERVICES_FEATURE_ROW) == 16);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Argument1) == 4);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Argument2) == 8);
static_assert(offsetof(QV_SERVICES_FEATURE_ROW, Answer) == 12);
static_assert(sizeof(QV_SERVICES_QUESTION_ROW) == 16);
static_assert(offsetof(QV_SERVICES_QUESTION_ROW, Status) == 8);
static_assert(sizeof(QV_SERVICES_SECTION) == 8);
static_assert(offsetof(QV_SERVICES_SECTION, Size) == 4);
static_assert(sizeof(QV_SERVICES_FILTER_RULE) == 16);
static_assert(offsetof(QV_SERVICES_FILTER_RULE, Match) == 1);
static_assert(offsetof(QV_SERVICES_FILTER_RULE, PathSize) == 4);
static_assert(offsetof(QV_SERVICES_FILTER_RULE, Status) == 8);
static_assert(sizeof(QV_SERVICES_DEVICE_NAME) == 8);
static_assert(offsetof(QV_SERVICES_DEVICE_NAME, NameChars) == 2);
static_assert(offsetof(QV_SERVICES_DEVICE_NAME, PathSize) == 4);
static_assert(sizeof(QV_SERVICES_POLICY_NODE) == 32);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, SortKey) == 8);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, Instance) == 16);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, ClassMask) == 18);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, Enabled) == 19);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, Presence) == 20);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, NameChars) == 22);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, DisplayNameChars) == 24);
static_assert(offsetof(QV_SERVICES_POLICY_NODE, PathSize) == 28);
static_assert(sizeof(QV_SERVICES_RESERVED_DESCRIPTION) == 8);
static_assert(sizeof(QV_SERVICES_DIALOGS) == 16);
static_assert(offsetof(QV_SERVICES_DIALOGS, PromptsSuppressed) == 4);
static_assert(offsetof(QV_SERVICES_DIALOGS, CodeSeed) == 8);

// The sections as the parser hands them out: pointers into the parsed bytes, so those bytes must
// stay as long as the settings are used. Texts are terminated at [Chars]; paths are validated.
struct QV_SERVICES_FILTER_SETTING {
  UINT8 Answer; // QV_FILTER_ANSWER
  UINT8 Match;  // QV_FILTER_MATCH
  EFI_STATUS Status;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
};

struct QV_SERVICES_NAME_SETTING {
  UINT8 Form; // QV_DEVICE_NAME_FORM
  const CHAR16 *Name;
  UINTN NameChars;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
};

struct QV_SERVICES_NODE_SETTING {
  UINT64 Key;
  UINT64 SortKey;
  UINT16 Instance;
  UINT8 ClassMask;
  UINT8 Enabled;
  UINT8 Presence; // QV_POLICY_PRESENCE
  const CHAR16 *Name;
  const CHAR16 *DisplayName;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
};

struct QV_SERVICES_PCD_SETTING {
  EFI_GUID TokenSpace;
  UINT64 TokenNumber;
  UINT64 Value;
  UINT8 Type; // EFI_PCD_TYPE
  UINT32 Size;
  UINT32 MaxSize;
  const UINT8 *Bytes; // a pointer token's initial value (Size bytes)
};

// The record as the stand-in keeps it.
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
  UINTN FilterRuleCount;
  QV_SERVICES_FILTER_SETTING FilterRules[QV_SERVICES_MAX_FILTER_RULES];
  UINTN DeviceNameCount;
  QV_SERVICES_NAME_SETTING DeviceNames[QV_SERVICES_MAX_DEVICE_NAMES];
  UINTN PolicyNodeCount;
  QV_SERVICES_NODE_SETTING PolicyNodes[QV_SERVICES_MAX_POLICY_NODES];
  BOOLEAN ReservedDescriptionsOn; // hand out the reserved list, even an empty one
  UINTN ReservedDescriptionCount;
  const CHAR16 *ReservedDescriptions[QV_SERVICES_MAX_RESERVED_DESCRIPTIONS];
  UINTN PcdTokenCount;
  QV_SERVICES_PCD_SETTING PcdTokens[QV_SERVICES_MAX_PCD_TOKENS];
  BOOLEAN TriggersGiven; // the record has a triggers section
  QV_SERVICES_TRIGGERS Triggers;
  UINT8 DialogStage[QvDialogItemCount]; // QV_SERVICE_STAGE; all never without the dialog section
  BOOLEAN PromptsSuppressed;
  UINT64 CodeSeed;
  QV_SECURITY_SETTINGS Security;
};

// Checks Size bytes at Bytes as a QV_SERVICES_CONFIG record and reads it out: the header and rows
// are copied, the sections' texts and paths pointed at (see QV_SERVICES_SETTINGS). Pure: no service
// calls. Bytes beyond TotalSize are ignored.
//   EFI_SUCCESS               *Settings written.
//   EFI_INVALID_PARAMETER     Bytes or Settings null, or Bytes not 8-byte aligned (its texts are read
//                             in place).
//   EFI_BAD_BUFFER_SIZE       Size is below the header or below TotalSize, TotalSize is beyond
//                             QV_SERVICES_MAX_TOTAL_SIZE, the rows run past it, or the sections do
//                             not fill the rest exactly.
//   EFI_UNSUPPORTED           the signature is not QV_SERVICES_CONFIG_SIGNATURE.
//   EFI_INCOMPATIBLE_VERSION  Version or HeaderSize is not this parser's.
//   EFI_COMPROMISED_DATA      a value is out of range: a stage, a count, the fast boot mode, a 0-or-1
//                             answer, a section type or form, a text without its terminator or
//                             longer than QV_SERVICES_MAX_TEXT_CHARS, a device path that is malformed
//                             or not exactly PathSize bytes, a PCD token whose number is 0 or
//                             given twice or whose value does not fit its type, a second triggers
//                             section, or a reserved field or padding that is not zero.
[[nodiscard]] EFI_STATUS ParseServicesConfig(const VOID *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings);

// The configuration without a table: every service at entry, one start trigger at EndOfDxe, nothing
// else; features answer FALSE, question handlers register with EFI_SUCCESS, the fast boot query
// answers 0 (a full boot), the policy has no devices and no reserved list, and there is neither a
// boot device filter nor a device name (both depend on the machine, which only a table describes).
VOID QvDefaultServicesSettings(QV_SERVICES_SETTINGS *Settings);

// The largest value a PCD token of Type holds (its value masked to its width); 0 for a pointer
// token or an unknown type, whose value is unused.
UINT64 PcdTypeMax(UINT8 Type);
