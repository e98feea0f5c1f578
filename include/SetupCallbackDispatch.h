// The platform's router of setup question callbacks to the drivers that handle them.
#pragma once

#include "uefi/Uefi.h"

// What the setup driver hands every question handler: the browser's Callback arguments, packed.
#pragma pack(push, 1)
struct SETUP_CALLBACK_RECORD {
  VOID *This;
  UINT64 Action;
  UINT16 QuestionId;
  UINT8 Type;
  VOID *Value;         // EFI_IFR_TYPE_VALUE; its first 16 bits are the 1-based place acted on (lists)
  VOID *ActionRequest; // EFI_BROWSER_ACTION_REQUEST
};
#pragma pack(pop)
static_assert(sizeof(SETUP_CALLBACK_RECORD) == 35);
static_assert(offsetof(SETUP_CALLBACK_RECORD, Action) == 8);
static_assert(offsetof(SETUP_CALLBACK_RECORD, QuestionId) == 16);
static_assert(offsetof(SETUP_CALLBACK_RECORD, Type) == 18);
static_assert(offsetof(SETUP_CALLBACK_RECORD, Value) == 19);
static_assert(offsetof(SETUP_CALLBACK_RECORD, ActionRequest) == 27);

typedef EFI_STATUS(EFIAPI *SETUP_QUESTION_HANDLER)(SETUP_CALLBACK_RECORD *Record);

struct SETUP_CALLBACK_DISPATCH_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xee63ce96, 0xb809, 0x41d5, {0xab, 0x97, 0xfc, 0x97, 0x8d, 0xa5, 0x26, 0xf0}};
  EFI_STATUS(EFIAPI *RegisterQuestionHandler)(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler);
  VOID *Reserved1; // belongs to the dispatcher
  // EFI_SUCCESS: *Handler is the last (or only) one; EFI_VOLUME_FULL: *Handler is valid and another
  // follows (ask again); any other status: no handler.
  EFI_STATUS(EFIAPI *LookupQuestionHandler)(UINT64 QuestionId, SETUP_QUESTION_HANDLER *Handler);
};
static_assert(sizeof(SETUP_CALLBACK_DISPATCH_PROTOCOL) == 24);
static_assert(offsetof(SETUP_CALLBACK_DISPATCH_PROTOCOL, LookupQuestionHandler) == 16);

// The boot order core's two list questions on the "Boot Options" form.
constexpr UINT16 QV_QUESTION_LEGACY_BOOT_LIST = 0x3106;
constexpr UINT16 QV_QUESTION_UEFI_BOOT_LIST = 0x3107;
