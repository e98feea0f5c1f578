// SETUP_CALLBACK_DISPATCH_PROTOCOL: registration answers per question id as configured; accepted
// handlers are kept in a small table and handed out one at a time, in registration order.
#include "SetupCallbackDispatch.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

constexpr UINTN kMaxHandlers = 64;

struct REGISTERED_HANDLER {
  UINT64 QuestionId;
  SETUP_QUESTION_HANDLER Handler;
};

// Where the next lookup of a question id continues; one per id that has a handler.
struct LOOKUP_CURSOR {
  UINT64 QuestionId;
  UINTN Returned; // handlers of this id already handed out in the current round
};

REGISTERED_HANDLER mHandlers[kMaxHandlers];
UINTN mHandlerCount;
LOOKUP_CURSOR mCursors[kMaxHandlers];
UINTN mCursorCount;

[[nodiscard]] EFI_STATUS ConfiguredStatus(UINT64 QuestionId) {
  for (UINTN Index = 0; Index < mServicesSettings.QuestionRowCount; ++Index) {
    const QV_SERVICES_QUESTION_ROW &Row = mServicesSettings.QuestionRows[Index];
    if (Row.QuestionId == QuestionId) return Row.Status;
  }
  return mServicesSettings.SetupDefaultStatus;
}

// There are never more ids than handlers, so a cursor can always be found or added.
LOOKUP_CURSOR &CursorFor(UINT64 QuestionId) {
  for (UINTN Index = 0; Index < mCursorCount; ++Index) {
    if (mCursors[Index].QuestionId == QuestionId) return mCursors[Index];
  }
  mCursors[mCursorCount] = {QuestionId, 0};
  return mCursors[mCursorCount++];
}

UINTN HandlerCount(UINT64 QuestionId) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mHandlerCount; ++Index)
    Count += mHandlers[Index].QuestionId == QuestionId ? 1 : 0;
  return Count;
}

SETUP_QUESTION_HANDLER NthHandler(UINT64 QuestionId, UINTN Wanted) {
  for (UINTN Index = 0; Index < mHandlerCount; ++Index) {
    if (mHandlers[Index].QuestionId != QuestionId) continue;
    if (Wanted-- == 0) return mHandlers[Index].Handler;
  }
  return nullptr;
}

[[nodiscard]] EFI_STATUS Register(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = ConfiguredStatus(QuestionId);
  if (EFI_ERROR(Status)) return Status;
  if (mHandlerCount == kMaxHandlers) return EFI_OUT_OF_RESOURCES;
  mHandlers[mHandlerCount++] = {QuestionId, Handler};
  (void)CursorFor(QuestionId);
  return Status;
}

// Detail "ID -> STATUS", both in hex.
EFI_STATUS EFIAPI RegisterQuestionHandler(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler) {
  EFI_STATUS Status = Register(QuestionId, Handler);
  TraceFormat("RegisterQuestionHandler", u"0x%lX -> 0x%lX", QuestionId, Status);
  return Status;
}

// The last handler of the round ends it, so the next lookup starts again with the first.
EFI_STATUS EFIAPI LookupQuestionHandler(UINT64 QuestionId, SETUP_QUESTION_HANDLER *Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Count = HandlerCount(QuestionId);
  if (Count == 0) return EFI_NOT_FOUND;
  LOOKUP_CURSOR &Cursor = CursorFor(QuestionId);
  if (Cursor.Returned >= Count) Cursor.Returned = 0;
  *Handler = NthHandler(QuestionId, Cursor.Returned++);
  if (Cursor.Returned < Count) return EFI_VOLUME_FULL;
  Cursor.Returned = 0;
  return EFI_SUCCESS;
}

SETUP_CALLBACK_DISPATCH_PROTOCOL mSetupDispatch = {RegisterQuestionHandler, nullptr, LookupQuestionHandler};

} // namespace

VOID *SetupCallbackDispatchInterface() { return &mSetupDispatch; }
