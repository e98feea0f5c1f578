// An IFR opcode buffer and the functions that append forms, questions, conditions, labels, variable
// stores and defaults to it, and wrap the result into a form package.
//
// Errors stick: the first failing append is recorded, the buffer keeps what it had before that append,
// and every later append is a no-op returning the same status. A caller may therefore build a whole
// form set and check IfrOpCodeBuffer::Status() (or IfrCreateFormPackage's result) once; that is why
// the append functions are not [[nodiscard]].
//
// Scopes: FORM_SET, FORM, ONE_OF, the conditions, and questions built with OpenScope open a scope;
// IfrAppendEnd closes the innermost one. An END with nothing open, or more than IFR_MAX_SCOPE_DEPTH
// open scopes, fails with EFI_INVALID_PARAMETER.
#pragma once

#include "kit/Memory.h"
#include "uefi/Ifr.h"
#include "uefi/Status.h"

constexpr UINTN IFR_MAX_SCOPE_DEPTH = 32;

// Pool-backed, growing by doubling. Move-only; frees its pool on destruction.
class IfrOpCodeBuffer {
public:
  IfrOpCodeBuffer() = default;
  IfrOpCodeBuffer(const IfrOpCodeBuffer &) = delete;
  IfrOpCodeBuffer &operator=(const IfrOpCodeBuffer &) = delete;
  ~IfrOpCodeBuffer() { FreePool(mBuffer); }

  const UINT8 *Data() const { return mBuffer; }
  UINTN Size() const { return mSize; }
  // EFI_SUCCESS, or the first failure of an append.
  EFI_STATUS Status() const { return mStatus; }
  UINTN OpenScopes() const { return mDepth; }

  // Appends one opcode of Length bytes; Header.Length and Header.Scope are set from Length and OpensScope.
  //   EFI_SUCCESS            appended.
  //   EFI_INVALID_PARAMETER  Length below 2 or above 127, or too many open scopes.
  //   EFI_OUT_OF_RESOURCES   the pool is exhausted.
  //   (sticky)               an earlier append failed.
  EFI_STATUS AppendOpCode(const VOID *OpCode, UINTN Length, BOOLEAN OpensScope);
  // Appends END and closes the innermost scope: EFI_SUCCESS, EFI_INVALID_PARAMETER with no open
  // scope, EFI_OUT_OF_RESOURCES, or the sticky status.
  EFI_STATUS CloseScope();
  // Appends already-encoded opcodes verbatim (no scope tracking): EFI_SUCCESS, EFI_OUT_OF_RESOURCES
  // or the sticky status.
  EFI_STATUS AppendBytes(const VOID *Bytes, UINTN Length);
  // Records Status as the sticky failure unless one is recorded already; returns the sticky status.
  EFI_STATUS Fail(EFI_STATUS Status);

private:
  EFI_STATUS Reserve(UINTN Extra);

  UINT8 *mBuffer = nullptr;
  UINTN mSize = 0;
  UINTN mCapacity = 0;
  UINTN mDepth = 0;
  EFI_STATUS mStatus = EFI_SUCCESS;
};

// What every question opcode shares. VarOffset is the byte offset in a buffer or EFI-variable store
// (or the name's string id in a name/value store). OpenScope leaves the question open for DEFAULT
// opcodes (close it with IfrAppendEnd); ONE_OF is always open for its options.
struct IFR_QUESTION {
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  UINT16 VarOffset;
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  UINT8 Flags; // EFI_IFR_FLAG_*
  BOOLEAN OpenScope;
};

// The expressions a SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF can carry here.
enum IFR_CONDITION_KIND : UINT8 {
  IfrConditionTrue,
  IfrConditionFalse,
  IfrConditionQuestionEquals,    // EQ_ID_VAL
  IfrConditionQuestionNotEquals, // EQ_ID_VAL, NOT
};

struct IFR_CONDITION {
  IFR_CONDITION_KIND Kind;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
};

// Unless stated otherwise, each function returns AppendOpCode's statuses, plus EFI_INVALID_PARAMETER
// for a null Buffer or pointer argument (recorded as sticky when Buffer is not null).

// ---- Form set and form (both open a scope)
// ClassGuidCount must be 1..3.
EFI_STATUS IfrAppendFormSet(IfrOpCodeBuffer *Buffer, const EFI_GUID *FormSetGuid, EFI_STRING_ID Title,
                            EFI_STRING_ID Help, const EFI_GUID *ClassGuids, UINTN ClassGuidCount);
EFI_STATUS IfrAppendForm(IfrOpCodeBuffer *Buffer, EFI_FORM_ID FormId, EFI_STRING_ID Title);

// ---- Statements
EFI_STATUS IfrAppendSubtitle(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags);
EFI_STATUS IfrAppendText(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo);

// ---- Questions
EFI_STATUS IfrAppendCheckBox(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 CheckBoxFlags);
// NumericFlags' EFI_IFR_NUMERIC_SIZE bits choose how many bytes of Min/Max/Step are emitted (ONE_OF: zeros;
// NUMERIC: values that do not fit that size fail with EFI_INVALID_PARAMETER).
EFI_STATUS IfrAppendOneOf(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 NumericFlags);
// Type is EFI_IFR_TYPE_NUM_SIZE_8..64 or EFI_IFR_TYPE_BOOLEAN; others fail with EFI_INVALID_PARAMETER.
EFI_STATUS IfrAppendOneOfOption(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Option, UINT8 OptionFlags, UINT8 Type,
                                UINT64 Value);
EFI_STATUS IfrAppendNumeric(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 NumericFlags, UINT64 Minimum,
                            UINT64 Maximum, UINT64 Step);
EFI_STATUS IfrAppendString(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 MinSize, UINT8 MaxSize,
                           UINT8 StringFlags);
EFI_STATUS IfrAppendPassword(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT16 MinSize, UINT16 MaxSize);
// QuestionConfig 0 emits the short form without a configuration string.
EFI_STATUS IfrAppendAction(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, EFI_STRING_ID QuestionConfig);
// A REF to FormId of the same form set.
EFI_STATUS IfrAppendGoto(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, EFI_FORM_ID FormId);

// ---- Conditions (open a scope; the statements they govern follow, then IfrAppendEnd)
// An unknown Kind fails with EFI_INVALID_PARAMETER.
EFI_STATUS IfrAppendSuppressIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition);
EFI_STATUS IfrAppendGrayOutIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition);
EFI_STATUS IfrAppendDisableIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition);

// Closes the innermost scope (IfrOpCodeBuffer::CloseScope).
EFI_STATUS IfrAppendEnd(IfrOpCodeBuffer *Buffer);

// ---- Labels, variable stores, defaults
// A GUID label (EFI_IFR_TIANO_GUID, EFI_IFR_EXTEND_OP_LABEL) that HiiUpdateForm can find by Number.
EFI_STATUS IfrAppendLabel(IfrOpCodeBuffer *Buffer, UINT16 Number);
// Name is ASCII; a name that does not fit the 127-byte opcode fails with EFI_INVALID_PARAMETER.
EFI_STATUS IfrAppendVarStore(IfrOpCodeBuffer *Buffer, const EFI_GUID *Guid, EFI_VARSTORE_ID VarStoreId, UINT16 Size,
                             const CHAR8 *Name);
EFI_STATUS IfrAppendVarStoreEfi(IfrOpCodeBuffer *Buffer, const EFI_GUID *Guid, EFI_VARSTORE_ID VarStoreId,
                                UINT32 Attributes, UINT16 Size, const CHAR8 *Name);
// Type as IfrAppendOneOfOption.
EFI_STATUS IfrAppendDefault(IfrOpCodeBuffer *Buffer, EFI_DEFAULT_ID DefaultId, UINT8 Type, UINT64 Value);

// ---- Form package
// Wraps Buffer's opcodes into an EFI_HII_PACKAGE_FORMS package, preceded by a UINT32 holding the
// length of the whole blob (the form HiiAddPackages takes). *Blob is pool; the caller frees it.
//   EFI_SUCCESS            *Blob and *BlobSize written.
//   EFI_INVALID_PARAMETER  an argument is null, or scopes are still open.
//   EFI_BAD_BUFFER_SIZE    the package would exceed the 24-bit package length.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   (sticky)               Buffer's own failure.
[[nodiscard]] EFI_STATUS IfrCreateFormPackage(const IfrOpCodeBuffer *Buffer, UINT8 **Blob, UINTN *BlobSize);
