// The working state of a refresh and the comparisons and writes its steps share.
#include "bootlib/BootEnumeration.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/ShortFormMerge.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Status.h"

// StoredCount must still be the length StoredState was allocated with, since it bounds the walk
// over the per-option buffers. StoredState itself goes last because that walk reads it.
QV_REFRESH_STATE::~QV_REFRESH_STATE() {
  if (Candidates != nullptr) (void)FreeLoadOptions(Candidates, CandidateCount);
  if (Stored != nullptr) (void)FreeLoadOptions(Stored, StoredCount);
  for (UINTN Index = 0; StoredState != nullptr && Index < StoredCount; ++Index) {
    FreePool(StoredState[Index].Expanded);
    FreePool(StoredState[Index].Absorbed);
  }
  FreePool(StoredState);
}

VOID QV_REFRESH_STATE::DropCandidate(UINTN Index) {
  if (Index >= CandidateCount) return;
  // The removal is given the count that still includes the dropped entry, so the decrement has to
  // follow it.
  RemoveLoadOptionAt(Candidates, CandidateCount, Index);
  --CandidateCount;
}

// The size must equal that of one GUID, so a marker followed by further data does not count.
// Testing it first also keeps the comparison within the option's data.
BOOLEAN HasOnlyAutoCreatedMarker(const QV_LOAD_OPTION *Option) {
  return Option != nullptr && Option->OptionalDataSize == sizeof(EFI_GUID) &&
                 CompareMem(Option->OptionalData, &gQvAutoCreatedOptionGuid, sizeof(EFI_GUID)) == 0
             ? TRUE
             : FALSE;
}

BOOLEAN IsSameOption(const QV_LOAD_OPTION *A, const QV_LOAD_OPTION *B, BOOLEAN CompareAttributes) {
  // B is passed as an array of one entry, so index 0 is the only possible match.
  return FindLoadOption(A, B, 1, CompareAttributes) == 0 ? TRUE : FALSE;
}

// A negative result means no match, also when there are no candidates. An index found here goes
// stale once DropCandidate runs.
INTN FindEqualCandidate(const QV_REFRESH_STATE *State, const QV_LOAD_OPTION *Option, BOOLEAN CompareAttributes) {
  if (State->Candidates == nullptr) return -1;
  return FindLoadOption(Option, State->Candidates, State->CandidateCount, CompareAttributes);
}

EFI_STATUS SetVariableIfChanged(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                const VOID *Data) {
  if (gRT == nullptr) return EFI_NOT_READY;
  UINTN StoredSize = 0;
  PoolPtr<VOID> Stored(GetVariableAlloc(Name, Guid, &StoredSize));
  // Only size and bytes are compared, not the attributes. A variable that cannot be read falls
  // through to the write.
  if (Stored && StoredSize == Size && CompareMem(Stored.Get(), Data, Size) == 0) return EFI_SUCCESS;
  return gRT->SetVariable(Name, Guid, Attributes, Size, const_cast<VOID *>(Data));
}

EFI_STATUS UpdateLoadOption(QV_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->OptionNumber > QV_OPTION_NUMBER_MAX) return EFI_INVALID_PARAMETER;
  if (Option->OptionType > QV_OPTION_TYPE_DRIVER) return EFI_INVALID_PARAMETER;
  const QV_OPTION_NAME_KIND Kind = Option->OptionType == QV_OPTION_TYPE_BOOT ? QvOptionNameBoot : QvOptionNameDriver;
  UINTN Size = GetLoadOptionImageSize(Option);
  if (Size == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<VOID> Image(AllocatePool(Size));
  if (!Image) return EFI_OUT_OF_RESOURCES;
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  RETURN_IF_ERROR(BuildOptionVariableName(Kind, Option->OptionNumber, Name));
  RETURN_IF_ERROR(SerializeLoadOption(Option, Image.Get(), Size));
  UINTN StoredSize = 0;
  PoolPtr<VOID> Stored(GetVariableAlloc(Name, &gEfiGlobalVariableGuid, &StoredSize));
  // The option is serialized first so that the exact bytes a write would store can be compared.
  if (!Stored || StoredSize != Size || CompareMem(Stored.Get(), Image.Get(), Size) != 0) return WriteLoadOption(Option);
  // With the write skipped, the option in memory is marked as tagged here.
  Option->TagSignature = QV_OPTION_TAG_SIGNATURE;
  return EFI_SUCCESS;
}
