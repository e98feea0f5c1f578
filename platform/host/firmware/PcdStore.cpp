/*
 * Holds the PCD values as byte buffers in slots, built once from the configuration and then
 * changed in place. Lookups go through Find, a linear search in configuration order, and the
 * setters check type and size before they write and then call the token's callbacks. Slots are
 * neither added nor removed after construction, which keeps the pointers handed to callers valid
 * for the store's lifetime. The walks keep no position of their own: the caller passes the last
 * result back in.
 */
#include "firmware/PcdStore.h"

#include <algorithm>
#include <cstring>

namespace qv::host {

namespace {

struct TypeInfo {
  PcdType Type;
  UINTN Size; // 0: variable
  const char *Name;
};

const TypeInfo kTypes[] = {
    {PcdType::U8, 1, "8-bit"},   {PcdType::U16, 2, "16-bit"},   {PcdType::U32, 4, "32-bit"},
    {PcdType::U64, 8, "64-bit"}, {PcdType::Bool, 1, "BOOLEAN"}, {PcdType::Pointer, 0, "VOID*"},
};

const TypeInfo &Info(PcdType Type) {
  for (const TypeInfo &T : kTypes) {
    if (T.Type == Type) return T;
  }
  // Reached only for a value outside the enumeration, as kTypes has a row for each enumerator.
  return kTypes[0];
}

PcdStore::Slot MakeSlot(const PcdToken &Token) {
  PcdStore::Slot S;
  S.Space = Token.TokenSpace;
  S.Number = Token.TokenNumber;
  S.Type = Token.Type;
  S.Name = Token.Name;
  if (Token.Type == PcdType::Pointer) {
    S.Size = Token.Bytes.size();
    S.Data = Token.Bytes;
    // The buffer gets its full capacity now, zero-filled past the initial value, and is not
    // resized later. Four initial bytes with MaxSize 16 give 16 bytes of Data and a Size of 4. The
    // minimum of 1 gives even an empty token a real address to hand out.
    S.Data.resize(std::max<UINTN>({Token.MaxSize, Token.Bytes.size(), 1}));
    return S;
  }
  S.Size = Info(Token.Type).Size;
  const uint64_t Value = Token.Type == PcdType::Bool ? uint64_t(Token.Value != 0) : Token.Value;
  S.Data.resize(S.Size);
  // The host is little-endian, as the firmware is: the value's low bytes are the stored bytes.
  std::memcpy(S.Data.data(), &Value, S.Size);
  return S;
}

} // namespace

const char *PcdTypeName(PcdType Type) { return Info(Type).Name; }

PcdStore::PcdStore(const PcdConfig &Config) : mSku(Config.SkuId) {
  for (const PcdToken &Token : Config.Tokens) {
    // Find sees only the tokens added so far, so the first of two duplicates wins. The same number
    // in another space is no duplicate.
    if (Token.TokenNumber == 0 || Find(&Token.TokenSpace, Token.TokenNumber) != nullptr) continue;
    mSlots.push_back(MakeSlot(Token));
    if (std::find(mSpaces.begin(), mSpaces.end(), Token.TokenSpace) == mSpaces.end())
      mSpaces.push_back(Token.TokenSpace);
  }
}

const PcdStore::Slot *PcdStore::Find(const EFI_GUID *Space, UINTN Number) const {
  for (const Slot &S : mSlots) {
    // With a null Space, a number used in several spaces gives the token configured first.
    if (S.Number == Number && (Space == nullptr || S.Space == *Space)) return &S;
  }
  return nullptr;
}

PcdStore::Slot *PcdStore::FindMutable(const EFI_GUID *Space, UINTN Number) {
  return const_cast<Slot *>(Find(Space, Number));
}

EFI_STATUS PcdStore::Get(const EFI_GUID *Space, UINTN Number, PcdType Type, uint64_t &Value) const {
  const Slot *S = Find(Space, Number);
  if (S == nullptr) return EFI_NOT_FOUND;
  // Pointer is refused even when the types agree, because its data may be longer than the 8 bytes
  // of Value.
  if (S->Type != Type || Type == PcdType::Pointer) return EFI_INVALID_PARAMETER;
  // Zeroed first, because a narrow type fills only the low bytes: stored bytes 34 12 read as
  // 0x1234.
  uint64_t Read = 0;
  std::memcpy(&Read, S->Data.data(), S->Size);
  Value = Read;
  return EFI_SUCCESS;
}

// Runs after the new value is stored, so callbacks see it. They get the live buffer: if one sets
// the token again, the later ones see the newer value. One cancelled by an earlier callback is
// still called in this round.
void PcdStore::Notify(Slot &S) {
  // A copy: a callback may cancel itself.
  const std::vector<EFI_PCD_PROTOCOL_CALLBACK> Callbacks = S.Callbacks;
  for (EFI_PCD_PROTOCOL_CALLBACK Callback : Callbacks)
    Callback(&S.Space, S.Number, S.Data.data(), S.Size);
}

EFI_STATUS PcdStore::Set(const EFI_GUID *Space, UINTN Number, PcdType Type, uint64_t Value) {
  Slot *S = FindMutable(Space, Number);
  if (S == nullptr) return EFI_NOT_FOUND;
  if (S->Type != Type || Type == PcdType::Pointer) return EFI_INVALID_PARAMETER;
  if (Type == PcdType::Bool) Value = Value != 0;
  std::memcpy(S->Data.data(), &Value, S->Size);
  Notify(*S);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStore::SetPointer(const EFI_GUID *Space, UINTN Number, UINTN &Size, const void *Buffer) {
  Slot *S = FindMutable(Space, Number);
  if (S == nullptr) return EFI_NOT_FOUND;
  if (S->Type != PcdType::Pointer) return EFI_INVALID_PARAMETER;
  // Tested before Buffer, so a caller can pass an oversized Size with a null Buffer to learn the
  // capacity.
  if (Size > S->Data.size()) {
    Size = S->Data.size();
    return EFI_INVALID_PARAMETER;
  }
  if (Size != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Size != 0) std::memcpy(S->Data.data(), Buffer, Size);
  // Only the length shrinks: after a shorter set, the bytes past Size keep their old contents.
  S->Size = Size;
  Notify(*S);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStore::Register(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  Slot *S = FindMutable(Space, Number);
  if (S == nullptr) return EFI_NOT_FOUND;
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  // Registering the same function twice succeeds but keeps one entry, so it is called once per set
  // and one Cancel removes it.
  if (std::find(S->Callbacks.begin(), S->Callbacks.end(), Function) == S->Callbacks.end())
    S->Callbacks.push_back(Function);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStore::Cancel(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  Slot *S = FindMutable(Space, Number);
  if (S == nullptr) return EFI_NOT_FOUND;
  auto Found = std::find(S->Callbacks.begin(), S->Callbacks.end(), Function);
  if (Function == nullptr || Found == S->Callbacks.end()) return EFI_INVALID_PARAMETER;
  S->Callbacks.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStore::NextToken(const EFI_GUID *Space, UINTN &Number) const {
  // Without this test, an unknown space with Number 0 would look like an existing space that has
  // no tokens.
  if (Space != nullptr && std::find(mSpaces.begin(), mSpaces.end(), *Space) == mSpaces.end()) return EFI_NOT_FOUND;
  if (Number != 0 && Find(Space, Number) == nullptr) return EFI_NOT_FOUND;
  std::optional<UINTN> Next;
  for (const Slot &S : mSlots) {
    if (Space != nullptr && !(S.Space == *Space)) continue;
    // Slots are in configuration order, so the whole list is searched for the smallest number
    // above the current one. With 9, 3, 5 configured, 3 leads to 5. A number shared by several
    // spaces comes up once when Space is null.
    if (S.Number > Number && (!Next || S.Number < *Next)) Next = S.Number;
  }
  Number = Next.value_or(0);
  return EFI_SUCCESS;
}

EFI_STATUS PcdStore::NextTokenSpace(const EFI_GUID *&Space) const {
  if (Space == nullptr) {
    // Spaces come in the order in which their first token was configured; an empty store ends the
    // walk at once with null and success.
    Space = mSpaces.empty() ? nullptr : &mSpaces.front();
    return EFI_SUCCESS;
  }
  auto Found = std::find(mSpaces.begin(), mSpaces.end(), *Space);
  if (Found == mSpaces.end()) return EFI_NOT_FOUND;
  ++Found;
  Space = Found == mSpaces.end() ? nullptr : &*Found;
  return EFI_SUCCESS;
}

} // namespace qv::host
