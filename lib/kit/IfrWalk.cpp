/*
 * Walks encoded IFR streams, in which an opcode's own length is the only way to the next one.
 * IfrCheckOpCodes proves that the lengths chain exactly to the end and that the scopes balance.
 * IfrFindLabelRange runs that check first and then walks again without testing its reads, moving a
 * SEARCH through form set, form, start label and end, and falling back when an END closes a scope
 * it relied on.
 */
#include "kit/IfrWalk.h"

#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

struct OPCODE {
  UINT8 OpCode;
  UINTN Length;
  BOOLEAN Scope;
};

// Reads the opcode header at Offset; false when it is shorter than a header or runs past Size.
bool ReadOpCode(const UINT8 *OpCodes, UINTN Size, UINTN Offset, OPCODE *Op) {
  // Offset must not exceed Size, or the unsigned difference wraps; both loops call this only while
  // it is below.
  if (Size - Offset < sizeof(EFI_IFR_OP_HEADER)) return false;
  // The second byte packs the length in its low seven bits and the scope flag on top: 0x8E is 14
  // bytes with a scope opened.
  UINTN Length = OpCodes[Offset + 1] & 0x7F;
  if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - Offset) return false;
  *Op = {OpCodes[Offset], Length, static_cast<BOOLEAN>((OpCodes[Offset + 1] & 0x80) != 0)};
  return true;
}

// Where the search stands: looking for the form set, then the form, then the start label, then its end.
// Each depth is the scope level of the opcode that opened that stage.
struct SEARCH {
  UINTN FormSetDepth;
  UINTN FormDepth;
  UINTN LabelDepth;
  UINTN Start;
  // UnwindTo compares stages with >=, so the order of these enumerators matters.
  enum : UINT8 { FindFormSet, FindForm, FindLabel, FindEnd } Stage;
};

// Forgets the stages whose scope the END at Depth just closed.
VOID UnwindTo(SEARCH *Search, UINTN Depth) {
  // Depth is already lowered, so it equals the level of the opcode whose scope closed. With a form
  // at level 1, the END of a condition at level 2 gives 2 and keeps the stage; the form's own END
  // gives 1 and drops it.
  if (Search->Stage >= SEARCH::FindForm && Depth <= Search->FormSetDepth) Search->Stage = SEARCH::FindFormSet;
  if (Search->Stage >= SEARCH::FindLabel && Depth <= Search->FormDepth) Search->Stage = SEARCH::FindForm;
}

} // namespace

EFI_STATUS IfrCheckOpCodes(const UINT8 *OpCodes, UINTN Size) {
  if (OpCodes == nullptr && Size != 0) return EFI_INVALID_PARAMETER;
  UINTN Depth = 0;
  for (UINTN Offset = 0; Offset < Size;) {
    OPCODE Op;
    if (!ReadOpCode(OpCodes, Size, Offset, &Op)) return EFI_INVALID_PARAMETER;
    if (Op.OpCode == EFI_IFR_END_OP) {
      if (Depth == 0) return EFI_INVALID_PARAMETER;
      --Depth;
    }
    if (Op.Scope) ++Depth;
    Offset += Op.Length;
  }
  return Depth == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

BOOLEAN IfrIsLabel(const UINT8 *OpCode, UINTN Length, UINT16 *Number) {
  if (OpCode == nullptr || Length < sizeof(EFI_IFR_GUID_LABEL) || OpCode[0] != EFI_IFR_GUID_OP) return FALSE;
  if ((OpCode[1] & 0x7F) < sizeof(EFI_IFR_GUID_LABEL)) return FALSE;
  EFI_GUID Guid;
  CopyMem(&Guid, OpCode + offsetof(EFI_IFR_GUID, Guid), sizeof(Guid));
  if (!(Guid == EFI_IFR_TIANO_GUID) || OpCode[offsetof(EFI_IFR_GUID_LABEL, ExtendOpCode)] != EFI_IFR_EXTEND_OP_LABEL)
    return FALSE;
  if (Number != nullptr) CopyMem(Number, OpCode + offsetof(EFI_IFR_GUID_LABEL, Number), sizeof(*Number));
  return TRUE;
}

EFI_STATUS IfrFindLabelRange(const UINT8 *Package, UINTN Size, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                             UINT16 StartLabel, const UINT16 *EndLabel, UINTN *Offset, UINTN *Length) {
  if (Package == nullptr || Offset == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  if (Size < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_INVALID_PARAMETER;
  UINT32 Header;
  CopyMem(&Header, Package, sizeof(Header));
  // One little-endian word holds a 24-bit length and the type above it: 0x02000068 is a form
  // package of 104 bytes.
  if ((Header & 0x00FFFFFF) != Size || (Header >> 24) != EFI_HII_PACKAGE_FORMS) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(IfrCheckOpCodes(Package + sizeof(Header), Size - sizeof(Header)));

  SEARCH Search = {0, 0, 0, 0, SEARCH::FindFormSet};
  UINTN Depth = 0;
  for (UINTN At = sizeof(Header); At < Size;) {
    OPCODE Op;
    (void)ReadOpCode(Package, Size, At, &Op); // cannot fail: the stream was checked above
    const UINT8 *Bytes = Package + At;
    UINT16 Number = 0;
    if (Op.OpCode == EFI_IFR_END_OP) {
      // Cannot wrap, since the check above refused an END with nothing open.
      --Depth;
      // With no end label the span ends where the scope holding the start label closes.
      if (Search.Stage == SEARCH::FindEnd && Depth < Search.LabelDepth) {
        if (EndLabel != nullptr) return EFI_NOT_FOUND;
        *Offset = Search.Start;
        *Length = At - Search.Start;
        return EFI_SUCCESS;
      }
      UnwindTo(&Search, Depth);
    } else if (Search.Stage == SEARCH::FindFormSet && Op.OpCode == EFI_IFR_FORM_SET_OP &&
               Op.Length >= offsetof(EFI_IFR_FORM_SET, FormSetTitle)) {
      EFI_GUID Guid;
      CopyMem(&Guid, Bytes + offsetof(EFI_IFR_FORM_SET, Guid), sizeof(Guid));
      if (FormSetGuid == nullptr || Guid == *FormSetGuid) Search = {Depth, 0, 0, 0, SEARCH::FindForm};
    } else if (Search.Stage == SEARCH::FindForm && Op.OpCode == EFI_IFR_FORM_OP && Op.Length >= sizeof(EFI_IFR_FORM)) {
      EFI_FORM_ID Id;
      CopyMem(&Id, Bytes + offsetof(EFI_IFR_FORM, FormId), sizeof(Id));
      if (Id == FormId) {
        Search.FormDepth = Depth;
        Search.Stage = SEARCH::FindLabel;
      }
    } else if (IfrIsLabel(Bytes, Op.Length, &Number)) {
      if (Search.Stage == SEARCH::FindLabel && Number == StartLabel) {
        Search.LabelDepth = Depth;
        // Offsets count from the package header, and the span starts behind the label, so neither
        // label is part of it.
        Search.Start = At + Op.Length;
        Search.Stage = SEARCH::FindEnd;
      } else if (Search.Stage == SEARCH::FindEnd && EndLabel != nullptr && Number == *EndLabel &&
                 Depth == Search.LabelDepth) {
        *Offset = Search.Start;
        *Length = At - Search.Start;
        return EFI_SUCCESS;
      }
    }
    // Raised after the opcode is handled, so the depths stored above are the opener's own level,
    // not that of its contents.
    if (Op.Scope) ++Depth;
    At += Op.Length;
  }
  return EFI_NOT_FOUND;
}
