// The PCD protocols carry no This pointer, so the shims reach the store of the running component
// through one module global, set while the component is started.
#include "firmware/PcdService.h"

#include <cstdio>
#include <string>

#include "core/BootControl.h"
#include "runtime/HostText.h"

namespace qv::host {

namespace {

// Borrowed from the PcdService that owns it, and null while none is started, so each shim tests it
// before use.
PcdStore *mActiveStore = nullptr;

std::string TokenText(const EFI_GUID *Space, UINTN Number) {
  return (Space != nullptr ? GuidText(*Space) + "." : std::string()) + std::to_string(Number);
}

// The Get calls cannot return a status: a wrong type or a missing token reads 0 and is logged.
template <class Value> Value GetValue(const char *Call, const EFI_GUID *Space, UINTN Number, PcdType Type) {
  // With no component started the read gives 0 and nothing is logged.
  if (mActiveStore == nullptr) return 0;
  // Get writes its output only on success, so this 0 is what a failed read returns.
  uint64_t Read = 0;
  EFI_STATUS Status = mActiveStore->Get(Space, Number, Type, Read);
  if (Status == EFI_NOT_FOUND) BootLog(std::string("pcd: ") + Call + " of unknown token " + TokenText(Space, Number));
  if (Status == EFI_INVALID_PARAMETER) {
    // S cannot be null here: Get reports EFI_INVALID_PARAMETER only after it has found the token.
    const PcdStore::Slot *S = mActiveStore->Find(Space, Number);
    BootLog(std::string("pcd: ") + Call + " of token " + TokenText(Space, Number) + ", which is " +
            PcdTypeName(S->Type));
  }
  return Value(Read);
}

// Type is a parameter of its own because BOOLEAN and UINT8 are both one byte wide: the C type
// alone could not tell a Bool token from an 8-bit one.
template <class Value, PcdType Type> Value EFIAPI GetEx(const EFI_GUID *Space, UINTN Number) {
  return GetValue<Value>("Get", Space, Number, Type);
}
template <class Value, PcdType Type> Value EFIAPI Get(UINTN Number) {
  return GetValue<Value>("Get", nullptr, Number, Type);
}

// Hands out the token's own storage, not a copy. The address holds across later SetPtr calls,
// which write into the same buffer, but ends with the store, which the next Start replaces.
VOID *EFIAPI GetPtrEx(const EFI_GUID *Space, UINTN Number) {
  const PcdStore::Slot *S = mActiveStore != nullptr ? mActiveStore->Find(Space, Number) : nullptr;
  if (S == nullptr || S->Type != PcdType::Pointer) {
    BootLog("pcd: GetPtr of token " + TokenText(Space, Number) + ", which is not a VOID* token");
    return nullptr;
  }
  return const_cast<uint8_t *>(S->Data.data());
}
VOID *EFIAPI GetPtr(UINTN Number) { return GetPtrEx(nullptr, Number); }

// The current size, not the capacity: a VOID* token reports the length last stored. 0 means an
// unknown token, an empty VOID* token or no started component.
UINTN EFIAPI GetSizeEx(const EFI_GUID *Space, UINTN Number) {
  const PcdStore::Slot *S = mActiveStore != nullptr ? mActiveStore->Find(Space, Number) : nullptr;
  return S != nullptr ? S->Size : 0;
}
UINTN EFIAPI GetSize(UINTN Number) { return GetSizeEx(nullptr, Number); }

// Every number-valued Set becomes a boot event "PcdSet": "TOKEN = VALUE" in hex (the token space
// first for the Ex forms), with the status behind a refused call, so a scenario sees what drivers
// handed the platform.
EFI_STATUS RecordSet(const EFI_GUID *Space, UINTN Number, uint64_t Value, EFI_STATUS Status) {
  // Large enough for two 64-bit values: 2 + 16 digits, 5 for " = 0x", 16 digits and the terminator
  // make 40 characters.
  char Text[64];
  std::snprintf(Text, sizeof(Text), "0x%llX = 0x%llX", (unsigned long long)Number, (unsigned long long)Value);
  std::string Detail = (Space != nullptr ? GuidText(*Space) + "." : std::string()) + Text;
  if (EFI_ERROR(Status)) {
    // Text can be reused because Detail already holds a copy of the first part.
    std::snprintf(Text, sizeof(Text), " (0x%llX)", (unsigned long long)Status);
    Detail += Text;
  }
  RecordBootEvent("PcdSet", Detail);
  return Status;
}

// A missing store or a null Space returns before RecordSet and leaves no boot event. The event
// shows the value as passed: a BOOLEAN of 2 is logged as 0x2, though the store keeps 1.
template <class Value, PcdType Type> EFI_STATUS EFIAPI SetEx(const EFI_GUID *Space, UINTN Number, Value V) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (Space == nullptr) return EFI_INVALID_PARAMETER;
  // The store's Set runs while the arguments are evaluated, so the token's callbacks have finished
  // before the event is recorded. If a callback sets another token, that event comes first.
  return RecordSet(Space, Number, uint64_t(V), mActiveStore->Set(Space, Number, Type, uint64_t(V)));
}
template <class Value, PcdType Type> EFI_STATUS EFIAPI Set(UINTN Number, Value V) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  return RecordSet(nullptr, Number, uint64_t(V), mActiveStore->Set(nullptr, Number, Type, uint64_t(V)));
}

// Size is read and written: when the buffer is larger than the token can hold, the store puts the
// capacity in *Size and refuses the call. These sets record no boot event.
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *Space, UINTN Number, UINTN *Size, VOID *Buffer) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (Space == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  return mActiveStore->SetPointer(Space, Number, *Size, Buffer);
}
EFI_STATUS EFIAPI SetPtr(UINTN Number, UINTN *Size, VOID *Buffer) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  return mActiveStore->SetPointer(nullptr, Number, *Size, Buffer);
}

VOID EFIAPI SetSku(UINTN SkuId) {
  if (mActiveStore != nullptr) mActiveStore->SetSku(SkuId);
}
UINTN EFIAPI GetSku() { return mActiveStore != nullptr ? mActiveStore->Sku() : 0; }

// A null Space is accepted here and finds the token by number alone.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  return mActiveStore->Register(Space, Number, Function);
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  return mActiveStore->Cancel(Space, Number, Function);
}

// Walks by feeding *Number back in: start with 0 and stop when 0 comes back. With tokens 3 and 7
// the calls give 3, 7, 0.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Space, UINTN *Number) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (Number == nullptr) return EFI_INVALID_PARAMETER;
  return mActiveStore->NextToken(Space, *Number);
}
// *Space is replaced with a pointer into the store, to be passed back unchanged for the next step;
// null starts the walk and also ends it.
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Space) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (Space == nullptr) return EFI_INVALID_PARAMETER;
  return mActiveStore->NextTokenSpace(*Space);
}

struct InfoType {
  PcdType Type;
  EFI_PCD_TYPE Info;
};
// Has a row for each PcdType, so the search in GetInfoEx always finds one. A new enumerator needs
// a row here, or PcdInfo->PcdType would be left as the caller had it.
const InfoType kInfoTypes[] = {
    {PcdType::U8, EFI_PCD_TYPE_8},   {PcdType::U16, EFI_PCD_TYPE_16},    {PcdType::U32, EFI_PCD_TYPE_32},
    {PcdType::U64, EFI_PCD_TYPE_64}, {PcdType::Bool, EFI_PCD_TYPE_BOOL}, {PcdType::Pointer, EFI_PCD_TYPE_PTR},
};

// EFI_NOT_FOUND for an unknown token; PcdName points into the store and is null without a name.
EFI_STATUS EFIAPI GetInfoEx(const EFI_GUID *Space, UINTN Number, EFI_PCD_INFO *PcdInfo) {
  if (mActiveStore == nullptr) return EFI_NOT_READY;
  if (PcdInfo == nullptr) return EFI_INVALID_PARAMETER;
  const PcdStore::Slot *S = mActiveStore->Find(Space, Number);
  // PcdInfo is untouched on failure; its fields are written only once the token is found.
  if (S == nullptr) return EFI_NOT_FOUND;
  for (const InfoType &T : kInfoTypes) {
    if (T.Type == S->Type) PcdInfo->PcdType = T.Info;
  }
  PcdInfo->PcdSize = S->Size;
  PcdInfo->PcdName = S->Name.empty() ? nullptr : const_cast<CHAR8 *>(S->Name.c_str());
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInfo(UINTN Number, EFI_PCD_INFO *PcdInfo) { return GetInfoEx(nullptr, Number, PcdInfo); }

// Filled by position, so the order must follow the protocol's members. The compiler does not catch
// every slip: CallbackOnSet and CancelCallback have the same signature and could be swapped
// unnoticed.
const EFI_PCD_PROTOCOL kPiPcd = {
    SetSku,
    GetEx<UINT8, PcdType::U8>,
    GetEx<UINT16, PcdType::U16>,
    GetEx<UINT32, PcdType::U32>,
    GetEx<UINT64, PcdType::U64>,
    GetPtrEx,
    GetEx<BOOLEAN, PcdType::Bool>,
    GetSizeEx,
    SetEx<UINT8, PcdType::U8>,
    SetEx<UINT16, PcdType::U16>,
    SetEx<UINT32, PcdType::U32>,
    SetEx<UINT64, PcdType::U64>,
    SetPtrEx,
    SetEx<BOOLEAN, PcdType::Bool>,
    CallbackOnSet,
    CancelCallback,
    GetNextToken,
    GetNextTokenSpace,
};

// Carries each access twice: the plain forms pass a null Space and find a token by number alone,
// the Ex forms take the token space. Both reach the same slots as kPiPcd, so a value set through
// one protocol is read through the other.
const PCD_PROTOCOL kEdk2Pcd = {
    SetSku,
    Get<UINT8, PcdType::U8>,
    Get<UINT16, PcdType::U16>,
    Get<UINT32, PcdType::U32>,
    Get<UINT64, PcdType::U64>,
    GetPtr,
    Get<BOOLEAN, PcdType::Bool>,
    GetSize,
    GetEx<UINT8, PcdType::U8>,
    GetEx<UINT16, PcdType::U16>,
    GetEx<UINT32, PcdType::U32>,
    GetEx<UINT64, PcdType::U64>,
    GetPtrEx,
    GetEx<BOOLEAN, PcdType::Bool>,
    GetSizeEx,
    Set<UINT8, PcdType::U8>,
    Set<UINT16, PcdType::U16>,
    Set<UINT32, PcdType::U32>,
    Set<UINT64, PcdType::U64>,
    SetPtr,
    Set<BOOLEAN, PcdType::Bool>,
    SetEx<UINT8, PcdType::U8>,
    SetEx<UINT16, PcdType::U16>,
    SetEx<UINT32, PcdType::U32>,
    SetEx<UINT64, PcdType::U64>,
    SetPtrEx,
    SetEx<BOOLEAN, PcdType::Bool>,
    CallbackOnSet,
    CancelCallback,
    GetNextToken,
    GetNextTokenSpace,
};

const EFI_GET_PCD_INFO_PROTOCOL kPiInfo = {GetInfoEx, GetSku};
const GET_PCD_INFO_PROTOCOL kEdk2Info = {GetInfo, GetInfoEx, GetSku};

} // namespace

PcdService::PcdService(PcdConfig Config) : mConfig(std::move(Config)) {}

void PcdService::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Each boot starts again from mConfig: values set and callbacks registered during the previous
  // one go away with the old store, and so do pointers into it.
  mStore = std::make_unique<PcdStore>(mConfig);
  // Set before the protocols are installed, since an installation can notify a driver that calls
  // in at once.
  mActiveStore = mStore.get();
  struct Entry {
    const EFI_GUID *Guid;
    const void *Interface;
  };
  const Entry Protocols[] = {
      {&EFI_PCD_PROTOCOL::Guid, &kPiPcd},
      {&PCD_PROTOCOL::Guid, &kEdk2Pcd},
      {&EFI_GET_PCD_INFO_PROTOCOL::Guid, &kPiInfo},
      {&GET_PCD_INFO_PROTOCOL::Guid, &kEdk2Info},
  };
  // Null makes the first successful installation create the handle; the following ones add their
  // protocol to it.
  EFI_HANDLE Handle = nullptr;
  for (const Entry &P : Protocols) {
    EFI_STATUS Status = SystemTable->BootServices->InstallProtocolInterface(&Handle, P.Guid, EFI_NATIVE_INTERFACE,
                                                                            const_cast<void *>(P.Interface));
    // A failure is logged and the loop goes on, so the remaining protocols are still offered.
    if (EFI_ERROR(Status)) BootLog("pcd: protocol " + GuidText(*P.Guid) + " could not be installed");
  }
}

void PcdService::Stop() {
  // Clears the global only if it still points to this component's store, so stopping one service
  // leaves another that started later working. mStore itself is kept, which lets Store() show the
  // values after the boot.
  if (mActiveStore == mStore.get()) mActiveStore = nullptr;
}

} // namespace qv::host
