/*
 * Encodes IFR opcodes into a growing pool buffer and wraps the finished stream as a form package
 * blob. An append function fills a packed opcode struct on the stack and hands it to AppendOpCode,
 * which stamps the length and scope bit, copies the bytes to the end and counts the open scope.
 * Failures go through Fail, which keeps the first one, so later appends return it without touching
 * the buffer. Scopes close innermost first through CloseScope, and IfrCreateFormPackage accepts
 * the buffer only with no failure recorded and a scope count of zero.
 */
#include "kit/IfrBuilder.h"

namespace {

// The length shares its byte with the scope bit, which leaves seven bits: 127 at most.
constexpr UINTN MAX_OPCODE_LENGTH = 127;
constexpr UINTN MAX_PACKAGE_LENGTH = 0xFFFFFF;
constexpr UINTN MIN_CAPACITY = 256;

// Bytes of an EFI_IFR_TYPE_VALUE a value of Type occupies in the encoded opcode; 0 for unsupported types.
UINTN ValueSizeOfType(UINT8 Type) {
  static const struct {
    UINT8 Type;
    UINT8 Size;
  } Sizes[] = {
      {EFI_IFR_TYPE_NUM_SIZE_8, 1},  {EFI_IFR_TYPE_NUM_SIZE_16, 2}, {EFI_IFR_TYPE_NUM_SIZE_32, 4},
      {EFI_IFR_TYPE_NUM_SIZE_64, 8}, {EFI_IFR_TYPE_BOOLEAN, 1},
  };
  for (const auto &Entry : Sizes) {
    if (Entry.Type == Type) return Entry.Size;
  }
  return 0;
}

// The size bits hold the exponent of the width: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes. Other flag
// bits are masked off.
UINTN ValueSizeOfNumericFlags(UINT8 Flags) { return UINTN(1) << (Flags & EFI_IFR_NUMERIC_SIZE); }

// Eight bytes hold any UINT64, and testing that first avoids a shift by 64, which is undefined.
// With Size 1 the limit is 256, so 255 fits and 256 does not.
bool FitsIn(UINT64 Value, UINTN Size) { return Size >= 8 || Value < (UINT64(1) << (8 * Size)); }

// Little-endian, as the opcode stores it, whatever the width.
VOID StoreLittleEndian(UINT8 *Destination, UINT64 Value, UINTN Size) {
  // 0x1234 with Size 2 is stored as 0x34, 0x12. Going byte by byte also needs no alignment of
  // Destination.
  for (UINTN I = 0; I < Size; ++I)
    Destination[I] = static_cast<UINT8>(Value >> (8 * I));
}

EFI_IFR_QUESTION_HEADER QuestionHeader(const IFR_QUESTION &Question) {
  EFI_IFR_QUESTION_HEADER Header = {};
  Header.Header.Prompt = Question.Prompt;
  Header.Header.Help = Question.Help;
  Header.QuestionId = Question.QuestionId;
  Header.VarStoreId = Question.VarStoreId;
  Header.VarStoreInfo.VarOffset = Question.VarOffset;
  Header.Flags = Question.Flags;
  return Header;
}

// Length and Scope stay zero here because AppendOpCode overwrites both in the buffer's copy.
EFI_IFR_OP_HEADER OpHeader(UINT8 OpCode) {
  EFI_IFR_OP_HEADER Header = {};
  Header.OpCode = OpCode;
  return Header;
}

// A null Buffer cannot record anything; any other null argument becomes the sticky status.
EFI_STATUS Reject(IfrOpCodeBuffer *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return Buffer->Fail(EFI_INVALID_PARAMETER);
}

// ONE_OF and NUMERIC share one layout; only the min/max/step bytes of their size are emitted.
EFI_STATUS AppendRangedQuestion(IfrOpCodeBuffer *Buffer, UINT8 OpCode, const IFR_QUESTION *Question, UINT8 Flags,
                                UINT64 Minimum, UINT64 Maximum, UINT64 Step, BOOLEAN OpensScope) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  UINTN Size = ValueSizeOfNumericFlags(Flags);
  // Checked before encoding because StoreLittleEndian would drop the high bytes: 300 in a one-byte
  // field would become 44.
  if (!FitsIn(Minimum, Size) || !FitsIn(Maximum, Size) || !FitsIn(Step, Size)) return Reject(Buffer);
  EFI_IFR_NUMERIC OpCode_ = {};
  OpCode_.Header = OpHeader(OpCode);
  OpCode_.Question = QuestionHeader(*Question);
  OpCode_.Flags = Flags;
  // The three values sit back to back at the chosen width, so their offsets depend on Size. With
  // 2-byte values the minimum is at 0, the maximum at 2 and the step at 4, and 6 data bytes are
  // emitted.
  UINT8 *Data = reinterpret_cast<UINT8 *>(&OpCode_.data);
  StoreLittleEndian(Data, Minimum, Size);
  StoreLittleEndian(Data + Size, Maximum, Size);
  StoreLittleEndian(Data + 2 * Size, Step, Size);
  return Buffer->AppendOpCode(&OpCode_, offsetof(EFI_IFR_NUMERIC, data) + 3 * Size, OpensScope);
}

// The condition opcode opens the scope; its expression is the first thing inside it.
EFI_STATUS AppendCondition(IfrOpCodeBuffer *Buffer, UINT8 OpCode, const IFR_CONDITION *Condition) {
  if (Buffer == nullptr || Condition == nullptr) return Reject(Buffer);
  // Tested before the scope is opened, so an unknown kind leaves no condition opcode without an
  // expression. The test relies on this being the last enumerator.
  if (Condition->Kind > IfrConditionQuestionNotEquals) return Reject(Buffer);
  EFI_IFR_OP_HEADER Header = OpHeader(OpCode);
  EFI_STATUS Status = Buffer->AppendOpCode(&Header, sizeof(Header), TRUE);
  if (EFI_ERROR(Status)) return Status;
  switch (Condition->Kind) {
  case IfrConditionTrue:
  case IfrConditionFalse: {
    EFI_IFR_OP_HEADER Constant = OpHeader(Condition->Kind == IfrConditionTrue ? EFI_IFR_TRUE_OP : EFI_IFR_FALSE_OP);
    return Buffer->AppendOpCode(&Constant, sizeof(Constant), FALSE);
  }
  case IfrConditionQuestionEquals:
  case IfrConditionQuestionNotEquals: {
    EFI_IFR_EQ_ID_VAL Equals = {};
    Equals.Header = OpHeader(EFI_IFR_EQ_ID_VAL_OP);
    Equals.QuestionId = Condition->QuestionId;
    Equals.Value = Condition->Value;
    Status = Buffer->AppendOpCode(&Equals, sizeof(Equals), FALSE);
    if (EFI_ERROR(Status) || Condition->Kind == IfrConditionQuestionEquals) return Status;
    // IFR expressions are postfix: NOT follows its operand.
    EFI_IFR_OP_HEADER Not = OpHeader(EFI_IFR_NOT_OP);
    return Buffer->AppendOpCode(&Not, sizeof(Not), FALSE);
  }
  }
  // Each kind admitted above returns inside the switch; a new kind needs its own case, or the
  // condition would be left without an expression.
  return EFI_SUCCESS;
}

// VARSTORE and VARSTORE_EFI end in the same terminated ASCII name.
EFI_STATUS AppendNamedStore(IfrOpCodeBuffer *Buffer, UINT8 *OpCode, UINTN FixedLength, const CHAR8 *Name) {
  // NameSize counts the terminator, so "AB" gives 3 and an empty name 1. The loop gives up at 128,
  // which bounds the read of an overlong name and makes the test below reject it whatever
  // FixedLength is.
  UINTN NameSize = 1;
  while (Name[NameSize - 1] != '\0' && NameSize <= MAX_OPCODE_LENGTH)
    ++NameSize;
  // Must come before the copy: OpCode points to an array of MAX_OPCODE_LENGTH bytes in both
  // callers.
  if (FixedLength + NameSize > MAX_OPCODE_LENGTH) return Reject(Buffer);
  CopyMem(OpCode + FixedLength, Name, NameSize);
  return Buffer->AppendOpCode(OpCode, FixedLength + NameSize, FALSE);
}

} // namespace

// ---- IfrOpCodeBuffer

EFI_STATUS IfrOpCodeBuffer::Fail(EFI_STATUS Status) {
  if (!EFI_ERROR(mStatus)) mStatus = Status;
  return mStatus;
}

// Makes room for Extra more bytes without changing mSize or the content. Growing moves the buffer,
// so pointers obtained from Data() must be taken again afterwards.
EFI_STATUS IfrOpCodeBuffer::Reserve(UINTN Extra) {
  if (mSize + Extra <= mCapacity) return EFI_SUCCESS;
  // An empty buffer has capacity 0, which doubling would never raise. With 250 bytes used of 256
  // and 20 more wanted, one doubling gives 512.
  UINTN Capacity = mCapacity < MIN_CAPACITY ? MIN_CAPACITY : mCapacity;
  while (Capacity < mSize + Extra)
    Capacity *= 2;
  // The old block is released only after the copy, so a failed allocation leaves the earlier
  // opcodes intact.
  UINT8 *Grown = static_cast<UINT8 *>(AllocatePool(Capacity));
  if (Grown == nullptr) return Fail(EFI_OUT_OF_RESOURCES);
  if (mSize != 0) CopyMem(Grown, mBuffer, mSize);
  FreePool(mBuffer);
  mBuffer = Grown;
  mCapacity = Capacity;
  return EFI_SUCCESS;
}

// Everything that can fail comes before the copy, so a rejected opcode leaves size and depth as
// they were. OpCode must not point into this buffer, since Reserve may free the block it lies in.
EFI_STATUS IfrOpCodeBuffer::AppendOpCode(const VOID *OpCode, UINTN Length, BOOLEAN OpensScope) {
  if (EFI_ERROR(mStatus)) return mStatus;
  if (OpCode == nullptr || Length < sizeof(EFI_IFR_OP_HEADER) || Length > MAX_OPCODE_LENGTH)
    return Fail(EFI_INVALID_PARAMETER);
  if (OpensScope && mDepth == IFR_MAX_SCOPE_DEPTH) return Fail(EFI_INVALID_PARAMETER);
  EFI_STATUS Status = Reserve(Length);
  if (EFI_ERROR(Status)) return Status;
  CopyMem(mBuffer + mSize, OpCode, Length);
  EFI_IFR_OP_HEADER *Header = reinterpret_cast<EFI_IFR_OP_HEADER *>(mBuffer + mSize);
  Header->Length = static_cast<UINT8>(Length);
  Header->Scope = OpensScope ? 1 : 0;
  mSize += Length;
  if (OpensScope) ++mDepth;
  return EFI_SUCCESS;
}

EFI_STATUS IfrOpCodeBuffer::CloseScope() {
  if (EFI_ERROR(mStatus)) return mStatus;
  if (mDepth == 0) return Fail(EFI_INVALID_PARAMETER);
  EFI_IFR_OP_HEADER End = OpHeader(EFI_IFR_END_OP);
  EFI_STATUS Status = AppendOpCode(&End, sizeof(End), FALSE);
  if (EFI_ERROR(Status)) return Status;
  // Lowered only once END is in the buffer, so the count keeps matching the stream when the append
  // fails.
  --mDepth;
  return EFI_SUCCESS;
}

// mDepth ignores scope bits and ENDs in Bytes, so the caller must pass opcodes whose scopes
// balance among themselves. Null is accepted with Length 0, which adds nothing. As in
// AppendOpCode, Bytes must not lie in this buffer.
EFI_STATUS IfrOpCodeBuffer::AppendBytes(const VOID *Bytes, UINTN Length) {
  if (EFI_ERROR(mStatus)) return mStatus;
  if (Bytes == nullptr && Length != 0) return Fail(EFI_INVALID_PARAMETER);
  EFI_STATUS Status = Reserve(Length);
  if (EFI_ERROR(Status)) return Status;
  if (Length != 0) CopyMem(mBuffer + mSize, Bytes, Length);
  mSize += Length;
  return EFI_SUCCESS;
}

// ---- Form set and form

EFI_STATUS IfrAppendFormSet(IfrOpCodeBuffer *Buffer, const EFI_GUID *FormSetGuid, EFI_STRING_ID Title,
                            EFI_STRING_ID Help, const EFI_GUID *ClassGuids, UINTN ClassGuidCount) {
  if (Buffer == nullptr || FormSetGuid == nullptr || ClassGuids == nullptr) return Reject(Buffer);
  // The upper limit keeps the copy within Bytes, which has room for three class GUIDs, and lets
  // the count fit the low two bits of Flags.
  if (ClassGuidCount == 0 || ClassGuidCount > 3) return Reject(Buffer);
  UINT8 Bytes[sizeof(EFI_IFR_FORM_SET) + 2 * sizeof(EFI_GUID)] = {};
  EFI_IFR_FORM_SET *FormSet = reinterpret_cast<EFI_IFR_FORM_SET *>(Bytes);
  FormSet->Header = OpHeader(EFI_IFR_FORM_SET_OP);
  FormSet->Guid = *FormSetGuid;
  FormSet->FormSetTitle = Title;
  FormSet->Help = Help;
  FormSet->Flags = static_cast<UINT8>(ClassGuidCount);
  CopyMem(Bytes + offsetof(EFI_IFR_FORM_SET, ClassGuid), ClassGuids, ClassGuidCount * sizeof(EFI_GUID));
  // Only the class GUIDs in use are emitted: with 23 fixed bytes, one GUID makes 39 and three make
  // 71.
  return Buffer->AppendOpCode(Bytes, offsetof(EFI_IFR_FORM_SET, ClassGuid) + ClassGuidCount * sizeof(EFI_GUID), TRUE);
}

EFI_STATUS IfrAppendForm(IfrOpCodeBuffer *Buffer, EFI_FORM_ID FormId, EFI_STRING_ID Title) {
  if (Buffer == nullptr) return Reject(Buffer);
  EFI_IFR_FORM Form = {OpHeader(EFI_IFR_FORM_OP), FormId, Title};
  return Buffer->AppendOpCode(&Form, sizeof(Form), TRUE);
}

// ---- Statements

EFI_STATUS IfrAppendSubtitle(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags) {
  if (Buffer == nullptr) return Reject(Buffer);
  EFI_IFR_SUBTITLE Subtitle = {OpHeader(EFI_IFR_SUBTITLE_OP), {Prompt, Help}, Flags};
  return Buffer->AppendOpCode(&Subtitle, sizeof(Subtitle), FALSE);
}

EFI_STATUS IfrAppendText(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Prompt, EFI_STRING_ID Help, EFI_STRING_ID TextTwo) {
  if (Buffer == nullptr) return Reject(Buffer);
  EFI_IFR_TEXT Text = {OpHeader(EFI_IFR_TEXT_OP), {Prompt, Help}, TextTwo};
  return Buffer->AppendOpCode(&Text, sizeof(Text), FALSE);
}

// ---- Questions

EFI_STATUS IfrAppendCheckBox(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 CheckBoxFlags) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  EFI_IFR_CHECKBOX CheckBox = {OpHeader(EFI_IFR_CHECKBOX_OP), QuestionHeader(*Question), CheckBoxFlags};
  return Buffer->AppendOpCode(&CheckBox, sizeof(CheckBox), Question->OpenScope);
}

EFI_STATUS IfrAppendOneOf(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 NumericFlags) {
  // Zero fits any width, so the range check cannot fail here. The scope opens whatever
  // Question->OpenScope says, because the options must follow inside it.
  return AppendRangedQuestion(Buffer, EFI_IFR_ONE_OF_OP, Question, NumericFlags, 0, 0, 0, TRUE);
}

EFI_STATUS IfrAppendOneOfOption(IfrOpCodeBuffer *Buffer, EFI_STRING_ID Option, UINT8 OptionFlags, UINT8 Type,
                                UINT64 Value) {
  if (Buffer == nullptr) return Reject(Buffer);
  UINTN Size = ValueSizeOfType(Type);
  if (Size == 0 || !FitsIn(Value, Size)) return Reject(Buffer);
  EFI_IFR_ONE_OF_OPTION OneOfOption = {};
  OneOfOption.Header = OpHeader(EFI_IFR_ONE_OF_OPTION_OP);
  OneOfOption.Option = Option;
  OneOfOption.Flags = OptionFlags;
  OneOfOption.Type = Type;
  // Value ends the struct, so writing its first Size bytes and cutting the opcode there emits a
  // 16-bit value as exactly two bytes.
  StoreLittleEndian(reinterpret_cast<UINT8 *>(&OneOfOption.Value), Value, Size);
  return Buffer->AppendOpCode(&OneOfOption, offsetof(EFI_IFR_ONE_OF_OPTION, Value) + Size, FALSE);
}

EFI_STATUS IfrAppendNumeric(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 NumericFlags, UINT64 Minimum,
                            UINT64 Maximum, UINT64 Step) {
  // The last argument is evaluated before AppendRangedQuestion can test Question, hence the null
  // test here; the null itself is rejected there.
  return AppendRangedQuestion(Buffer, EFI_IFR_NUMERIC_OP, Question, NumericFlags, Minimum, Maximum, Step,
                              Question != nullptr && Question->OpenScope);
}

EFI_STATUS IfrAppendString(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT8 MinSize, UINT8 MaxSize,
                           UINT8 StringFlags) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  EFI_IFR_STRING String = {OpHeader(EFI_IFR_STRING_OP), QuestionHeader(*Question), MinSize, MaxSize, StringFlags};
  return Buffer->AppendOpCode(&String, sizeof(String), Question->OpenScope);
}

EFI_STATUS IfrAppendPassword(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, UINT16 MinSize, UINT16 MaxSize) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  EFI_IFR_PASSWORD Password = {OpHeader(EFI_IFR_PASSWORD_OP), QuestionHeader(*Question), MinSize, MaxSize};
  return Buffer->AppendOpCode(&Password, sizeof(Password), Question->OpenScope);
}

EFI_STATUS IfrAppendAction(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, EFI_STRING_ID QuestionConfig) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  EFI_IFR_ACTION Action = {OpHeader(EFI_IFR_ACTION_OP), QuestionHeader(*Question), QuestionConfig};
  // EFI_IFR_ACTION_1 is the same layout without the trailing QuestionConfig, so the short form is
  // just the front of Action.
  UINTN Length = QuestionConfig == 0 ? sizeof(EFI_IFR_ACTION_1) : sizeof(EFI_IFR_ACTION);
  return Buffer->AppendOpCode(&Action, Length, Question->OpenScope);
}

EFI_STATUS IfrAppendGoto(IfrOpCodeBuffer *Buffer, const IFR_QUESTION *Question, EFI_FORM_ID FormId) {
  if (Buffer == nullptr || Question == nullptr) return Reject(Buffer);
  EFI_IFR_REF Ref = {OpHeader(EFI_IFR_REF_OP), QuestionHeader(*Question), FormId};
  return Buffer->AppendOpCode(&Ref, sizeof(Ref), Question->OpenScope);
}

// ---- Conditions and END

EFI_STATUS IfrAppendSuppressIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition) {
  return AppendCondition(Buffer, EFI_IFR_SUPPRESS_IF_OP, Condition);
}

EFI_STATUS IfrAppendGrayOutIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition) {
  return AppendCondition(Buffer, EFI_IFR_GRAY_OUT_IF_OP, Condition);
}

EFI_STATUS IfrAppendDisableIf(IfrOpCodeBuffer *Buffer, const IFR_CONDITION *Condition) {
  return AppendCondition(Buffer, EFI_IFR_DISABLE_IF_OP, Condition);
}

EFI_STATUS IfrAppendEnd(IfrOpCodeBuffer *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return Buffer->CloseScope();
}

// ---- Labels, variable stores, defaults

EFI_STATUS IfrAppendLabel(IfrOpCodeBuffer *Buffer, UINT16 Number) {
  if (Buffer == nullptr) return Reject(Buffer);
  EFI_IFR_GUID_LABEL Label = {OpHeader(EFI_IFR_GUID_OP), EFI_IFR_TIANO_GUID, EFI_IFR_EXTEND_OP_LABEL, Number};
  return Buffer->AppendOpCode(&Label, sizeof(Label), FALSE);
}

EFI_STATUS IfrAppendVarStore(IfrOpCodeBuffer *Buffer, const EFI_GUID *Guid, EFI_VARSTORE_ID VarStoreId, UINT16 Size,
                             const CHAR8 *Name) {
  if (Buffer == nullptr || Guid == nullptr || Name == nullptr) return Reject(Buffer);
  // As long as the largest opcode, since AppendNamedStore writes the name into this array behind
  // the fixed fields.
  UINT8 Bytes[MAX_OPCODE_LENGTH] = {};
  EFI_IFR_VARSTORE *Store = reinterpret_cast<EFI_IFR_VARSTORE *>(Bytes);
  Store->Header = OpHeader(EFI_IFR_VARSTORE_OP);
  Store->Guid = *Guid;
  Store->VarStoreId = VarStoreId;
  Store->Size = Size;
  // offsetof rather than sizeof, because the struct already includes the first name byte. The
  // fixed part takes 22 bytes, leaving 105 for the name: 104 characters and the terminator.
  return AppendNamedStore(Buffer, Bytes, offsetof(EFI_IFR_VARSTORE, Name), Name);
}

EFI_STATUS IfrAppendVarStoreEfi(IfrOpCodeBuffer *Buffer, const EFI_GUID *Guid, EFI_VARSTORE_ID VarStoreId,
                                UINT32 Attributes, UINT16 Size, const CHAR8 *Name) {
  if (Buffer == nullptr || Guid == nullptr || Name == nullptr) return Reject(Buffer);
  UINT8 Bytes[MAX_OPCODE_LENGTH] = {};
  EFI_IFR_VARSTORE_EFI *Store = reinterpret_cast<EFI_IFR_VARSTORE_EFI *>(Bytes);
  Store->Header = OpHeader(EFI_IFR_VARSTORE_EFI_OP);
  Store->VarStoreId = VarStoreId;
  Store->Guid = *Guid;
  Store->Attributes = Attributes;
  Store->Size = Size;
  return AppendNamedStore(Buffer, Bytes, offsetof(EFI_IFR_VARSTORE_EFI, Name), Name);
}

EFI_STATUS IfrAppendDefault(IfrOpCodeBuffer *Buffer, EFI_DEFAULT_ID DefaultId, UINT8 Type, UINT64 Value) {
  if (Buffer == nullptr) return Reject(Buffer);
  UINTN Size = ValueSizeOfType(Type);
  if (Size == 0 || !FitsIn(Value, Size)) return Reject(Buffer);
  EFI_IFR_DEFAULT Default = {};
  Default.Header = OpHeader(EFI_IFR_DEFAULT_OP);
  Default.DefaultId = DefaultId;
  Default.Type = Type;
  StoreLittleEndian(reinterpret_cast<UINT8 *>(&Default.Value), Value, Size);
  return Buffer->AppendOpCode(&Default, offsetof(EFI_IFR_DEFAULT, Value) + Size, FALSE);
}

// ---- Form package

EFI_STATUS IfrCreateFormPackage(const IfrOpCodeBuffer *Buffer, UINT8 **Blob, UINTN *BlobSize) {
  // Buffer is const, so a refusal here is not recorded in it; the caller may close the missing
  // scopes and try again.
  if (Buffer == nullptr || Blob == nullptr || BlobSize == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Buffer->Status())) return Buffer->Status();
  if (Buffer->OpenScopes() != 0) return EFI_INVALID_PARAMETER;
  // The package counts its own header but not the blob prefix: 100 opcode bytes give a package of
  // 104 and a blob of 108.
  UINTN PackageLength = sizeof(EFI_HII_PACKAGE_HEADER) + Buffer->Size();
  if (PackageLength > MAX_PACKAGE_LENGTH) return EFI_BAD_BUFFER_SIZE;
  UINTN Total = sizeof(UINT32) + PackageLength;
  UINT8 *Bytes = static_cast<UINT8 *>(AllocatePool(Total));
  if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 TotalLength = static_cast<UINT32>(Total);
  CopyMem(Bytes, &TotalLength, sizeof(TotalLength));
  EFI_HII_PACKAGE_HEADER Header = {};
  Header.Length = static_cast<UINT32>(PackageLength);
  Header.Type = EFI_HII_PACKAGE_FORMS;
  CopyMem(Bytes + sizeof(UINT32), &Header, sizeof(Header));
  // A buffer that never grew has null Data(), so an empty one skips the copy and yields a bare
  // package header.
  if (Buffer->Size() != 0) CopyMem(Bytes + sizeof(UINT32) + sizeof(Header), Buffer->Data(), Buffer->Size());
  *Blob = Bytes;
  *BlobSize = Total;
  return EFI_SUCCESS;
}
