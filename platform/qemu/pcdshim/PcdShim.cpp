// QvPcdShim: on real firmware our drivers call the PCD protocols with this platform's own token
// numbers, which mean something else, or nothing, in OVMF's database. Loaded right after the load
// recorder, before any driver under test, the shim reinstalls both PCD interfaces on the handle that
// carries them: the configuration's tokens (the stand-in's record, the scenario's [[pcd]] entries)
// are answered from its own table, every other call goes to OVMF's original unchanged. The walks
// over tokens and token spaces and SetSku are OVMF's alone: the configuration's tokens are not in
// them.
#include "PcdShim.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "services/ServicesConfig.h"
#include "services/ServicesConfigFile.h"

namespace {

constexpr UINTN kCallbacksPerToken = 4;

struct TOKEN {
  EFI_GUID Space;
  UINT64 Number;
  UINT8 Type;   // EFI_PCD_TYPE
  UINT64 Value; // the integer and Boolean types
  UINT8 *Bytes; // a pointer token's buffer of MaxSize bytes (at least one), never moved
  UINTN Size;   // a pointer token's current size
  UINTN MaxSize;
  EFI_PCD_PROTOCOL_CALLBACK Callbacks[kCallbacksPerToken];
};

TOKEN mTokens[QV_SERVICES_MAX_PCD_TOKENS];
UINTN mTokenCount;
QV_PCD_SHIM_PROTOCOL mShim;
EFI_HANDLE mShimHandle;
EFI_PCD_PROTOCOL *mPi;
PCD_PROTOCOL *mEdk2;

// Space null: by number alone (the EDK2-style plain forms).
TOKEN *Find(const EFI_GUID *Space, UINTN Number) {
  for (UINTN Index = 0; Index < mTokenCount; ++Index) {
    TOKEN &Token = mTokens[Index];
    if (Token.Number == Number && (Space == nullptr || *Space == Token.Space)) {
      ++mShim.AnsweredCalls;
      return &Token;
    }
  }
  ++mShim.ForwardedCalls;
  return nullptr;
}

UINTN TypeSize(const TOKEN &Token) {
  switch (Token.Type) {
  case EFI_PCD_TYPE_8:
  case EFI_PCD_TYPE_BOOL:
    return 1;
  case EFI_PCD_TYPE_16:
    return 2;
  case EFI_PCD_TYPE_32:
    return 4;
  case EFI_PCD_TYPE_64:
    return 8;
  default:
    return Token.Size;
  }
}

// A Get cannot return a status: a read of the wrong type gives 0, as the emulator's does.
template <class T, UINT8 Type> T Read(const TOKEN &Token) {
  return Token.Type == Type ? static_cast<T>(Token.Value) : 0;
}

VOID Notify(TOKEN &Token) {
  VOID *Data = Token.Type == EFI_PCD_TYPE_PTR ? static_cast<VOID *>(Token.Bytes) : &Token.Value;
  for (EFI_PCD_PROTOCOL_CALLBACK Callback : Token.Callbacks) {
    if (Callback != nullptr) Callback(&Token.Space, static_cast<UINTN>(Token.Number), Data, TypeSize(Token));
  }
}

// The value is stored in the token's own type; a set of another type stores nothing.
template <UINT8 Type> EFI_STATUS Write(TOKEN &Token, UINT64 Value) {
  if (Token.Type != Type) return EFI_INVALID_PARAMETER;
  Token.Value = Value;
  Notify(Token);
  return EFI_SUCCESS;
}

EFI_STATUS WritePtr(TOKEN &Token, UINTN *Size, const VOID *Buffer) {
  if (Size == nullptr || Token.Type != EFI_PCD_TYPE_PTR) return EFI_INVALID_PARAMETER;
  if (*Size > Token.MaxSize) {
    *Size = Token.MaxSize;
    return EFI_INVALID_PARAMETER;
  }
  if (*Size != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Token.Bytes, Buffer, *Size);
  Token.Size = *Size;
  Notify(Token);
  return EFI_SUCCESS;
}

EFI_STATUS AddCallback(TOKEN &Token, EFI_PCD_PROTOCOL_CALLBACK Function) {
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  for (EFI_PCD_PROTOCOL_CALLBACK &Slot : Token.Callbacks) {
    if (Slot == nullptr) {
      Slot = Function;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS RemoveCallback(TOKEN &Token, EFI_PCD_PROTOCOL_CALLBACK Function) {
  for (EFI_PCD_PROTOCOL_CALLBACK &Slot : Token.Callbacks) {
    if (Function != nullptr && Slot == Function) {
      Slot = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// ---- the PI interface

template <class T, UINT8 Type, T (EFIAPI *EFI_PCD_PROTOCOL::*Original)(const EFI_GUID *, UINTN)>
T EFIAPI PiGet(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? Read<T, Type>(*Token) : (mPi->*Original)(Space, Number);
}
VOID *EFIAPI PiGetPtr(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  if (Token == nullptr) return mPi->GetPtr(Space, Number);
  return Token->Type == EFI_PCD_TYPE_PTR ? Token->Bytes : nullptr;
}
UINTN EFIAPI PiGetSize(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? TypeSize(*Token) : mPi->GetSize(Space, Number);
}
template <class T, UINT8 Type, EFI_STATUS (EFIAPI *EFI_PCD_PROTOCOL::*Original)(const EFI_GUID *, UINTN, T)>
EFI_STATUS EFIAPI PiSet(const EFI_GUID *Space, UINTN Number, T Value) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? Write<Type>(*Token, Value) : (mPi->*Original)(Space, Number, Value);
}
EFI_STATUS EFIAPI PiSetPtr(const EFI_GUID *Space, UINTN Number, UINTN *Size, VOID *Buffer) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? WritePtr(*Token, Size, Buffer) : mPi->SetPtr(Space, Number, Size, Buffer);
}
EFI_STATUS EFIAPI PiCallbackOnSet(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? AddCallback(*Token, Function) : mPi->CallbackOnSet(Space, Number, Function);
}
EFI_STATUS EFIAPI PiCancelCallback(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? RemoveCallback(*Token, Function) : mPi->CancelCallback(Space, Number, Function);
}
VOID EFIAPI PiSetSku(UINTN Sku) {
  ++mShim.ForwardedCalls;
  mPi->SetSku(Sku);
}
EFI_STATUS EFIAPI PiGetNextToken(const EFI_GUID *Space, UINTN *Number) {
  ++mShim.ForwardedCalls;
  return mPi->GetNextToken(Space, Number);
}
EFI_STATUS EFIAPI PiGetNextTokenSpace(const EFI_GUID **Space) {
  ++mShim.ForwardedCalls;
  return mPi->GetNextTokenSpace(Space);
}

EFI_PCD_PROTOCOL mPiShim = {
    PiSetSku,
    PiGet<UINT8, EFI_PCD_TYPE_8, &EFI_PCD_PROTOCOL::Get8>,
    PiGet<UINT16, EFI_PCD_TYPE_16, &EFI_PCD_PROTOCOL::Get16>,
    PiGet<UINT32, EFI_PCD_TYPE_32, &EFI_PCD_PROTOCOL::Get32>,
    PiGet<UINT64, EFI_PCD_TYPE_64, &EFI_PCD_PROTOCOL::Get64>,
    PiGetPtr,
    PiGet<BOOLEAN, EFI_PCD_TYPE_BOOL, &EFI_PCD_PROTOCOL::GetBool>,
    PiGetSize,
    PiSet<UINT8, EFI_PCD_TYPE_8, &EFI_PCD_PROTOCOL::Set8>,
    PiSet<UINT16, EFI_PCD_TYPE_16, &EFI_PCD_PROTOCOL::Set16>,
    PiSet<UINT32, EFI_PCD_TYPE_32, &EFI_PCD_PROTOCOL::Set32>,
    PiSet<UINT64, EFI_PCD_TYPE_64, &EFI_PCD_PROTOCOL::Set64>,
    PiSetPtr,
    PiSet<BOOLEAN, EFI_PCD_TYPE_BOOL, &EFI_PCD_PROTOCOL::SetBool>,
    PiCallbackOnSet,
    PiCancelCallback,
    PiGetNextToken,
    PiGetNextTokenSpace,
};

// ---- the EDK2-style interface: the plain forms by number alone, the Ex forms as the PI ones

template <class T, UINT8 Type, T (EFIAPI *PCD_PROTOCOL::*Original)(UINTN)> T EFIAPI Get(UINTN Number) {
  TOKEN *Token = Find(nullptr, Number);
  return Token != nullptr ? Read<T, Type>(*Token) : (mEdk2->*Original)(Number);
}
VOID *EFIAPI GetPtr(UINTN Number) {
  TOKEN *Token = Find(nullptr, Number);
  if (Token == nullptr) return mEdk2->GetPtr(Number);
  return Token->Type == EFI_PCD_TYPE_PTR ? Token->Bytes : nullptr;
}
UINTN EFIAPI GetSize(UINTN Number) {
  TOKEN *Token = Find(nullptr, Number);
  return Token != nullptr ? TypeSize(*Token) : mEdk2->GetSize(Number);
}
template <class T, UINT8 Type, T (EFIAPI *PCD_PROTOCOL::*Original)(const EFI_GUID *, UINTN)>
T EFIAPI GetEx(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? Read<T, Type>(*Token) : (mEdk2->*Original)(Space, Number);
}
VOID *EFIAPI GetPtrEx(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  if (Token == nullptr) return mEdk2->GetPtrEx(Space, Number);
  return Token->Type == EFI_PCD_TYPE_PTR ? Token->Bytes : nullptr;
}
UINTN EFIAPI GetSizeEx(const EFI_GUID *Space, UINTN Number) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? TypeSize(*Token) : mEdk2->GetSizeEx(Space, Number);
}
template <class T, UINT8 Type, EFI_STATUS (EFIAPI *PCD_PROTOCOL::*Original)(UINTN, T)>
EFI_STATUS EFIAPI Set(UINTN Number, T Value) {
  TOKEN *Token = Find(nullptr, Number);
  return Token != nullptr ? Write<Type>(*Token, Value) : (mEdk2->*Original)(Number, Value);
}
EFI_STATUS EFIAPI SetPtr(UINTN Number, UINTN *Size, VOID *Buffer) {
  TOKEN *Token = Find(nullptr, Number);
  return Token != nullptr ? WritePtr(*Token, Size, Buffer) : mEdk2->SetPtr(Number, Size, Buffer);
}
// An Ex set without a token space is refused, as the emulator refuses it, before any lookup.
template <class T, UINT8 Type, EFI_STATUS (EFIAPI *PCD_PROTOCOL::*Original)(const EFI_GUID *, UINTN, T)>
EFI_STATUS EFIAPI SetEx(const EFI_GUID *Space, UINTN Number, T Value) {
  if (Space == nullptr) return EFI_INVALID_PARAMETER;
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? Write<Type>(*Token, Value) : (mEdk2->*Original)(Space, Number, Value);
}
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *Space, UINTN Number, UINTN *Size, VOID *Buffer) {
  if (Space == nullptr) return EFI_INVALID_PARAMETER;
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? WritePtr(*Token, Size, Buffer) : mEdk2->SetPtrEx(Space, Number, Size, Buffer);
}
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Space, UINTN Number, PCD_PROTOCOL_CALLBACK Function) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? AddCallback(*Token, Function) : mEdk2->CallbackOnSet(Space, Number, Function);
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Space, UINTN Number, PCD_PROTOCOL_CALLBACK Function) {
  TOKEN *Token = Find(Space, Number);
  return Token != nullptr ? RemoveCallback(*Token, Function) : mEdk2->CancelCallback(Space, Number, Function);
}
VOID EFIAPI SetSku(UINTN Sku) {
  ++mShim.ForwardedCalls;
  mEdk2->SetSku(Sku);
}
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Space, UINTN *Number) {
  ++mShim.ForwardedCalls;
  return mEdk2->GetNextToken(Space, Number);
}
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Space) {
  ++mShim.ForwardedCalls;
  return mEdk2->GetNextTokenSpace(Space);
}

PCD_PROTOCOL mEdk2Shim = {
    SetSku,
    Get<UINT8, EFI_PCD_TYPE_8, &PCD_PROTOCOL::Get8>,
    Get<UINT16, EFI_PCD_TYPE_16, &PCD_PROTOCOL::Get16>,
    Get<UINT32, EFI_PCD_TYPE_32, &PCD_PROTOCOL::Get32>,
    Get<UINT64, EFI_PCD_TYPE_64, &PCD_PROTOCOL::Get64>,
    GetPtr,
    Get<BOOLEAN, EFI_PCD_TYPE_BOOL, &PCD_PROTOCOL::GetBool>,
    GetSize,
    GetEx<UINT8, EFI_PCD_TYPE_8, &PCD_PROTOCOL::Get8Ex>,
    GetEx<UINT16, EFI_PCD_TYPE_16, &PCD_PROTOCOL::Get16Ex>,
    GetEx<UINT32, EFI_PCD_TYPE_32, &PCD_PROTOCOL::Get32Ex>,
    GetEx<UINT64, EFI_PCD_TYPE_64, &PCD_PROTOCOL::Get64Ex>,
    GetPtrEx,
    GetEx<BOOLEAN, EFI_PCD_TYPE_BOOL, &PCD_PROTOCOL::GetBoolEx>,
    GetSizeEx,
    Set<UINT8, EFI_PCD_TYPE_8, &PCD_PROTOCOL::Set8>,
    Set<UINT16, EFI_PCD_TYPE_16, &PCD_PROTOCOL::Set16>,
    Set<UINT32, EFI_PCD_TYPE_32, &PCD_PROTOCOL::Set32>,
    Set<UINT64, EFI_PCD_TYPE_64, &PCD_PROTOCOL::Set64>,
    SetPtr,
    Set<BOOLEAN, EFI_PCD_TYPE_BOOL, &PCD_PROTOCOL::SetBool>,
    SetEx<UINT8, EFI_PCD_TYPE_8, &PCD_PROTOCOL::Set8Ex>,
    SetEx<UINT16, EFI_PCD_TYPE_16, &PCD_PROTOCOL::Set16Ex>,
    SetEx<UINT32, EFI_PCD_TYPE_32, &PCD_PROTOCOL::Set32Ex>,
    SetEx<UINT64, EFI_PCD_TYPE_64, &PCD_PROTOCOL::Set64Ex>,
    SetPtrEx,
    SetEx<BOOLEAN, EFI_PCD_TYPE_BOOL, &PCD_PROTOCOL::SetBoolEx>,
    CallbackOnSet,
    CancelCallback,
    GetNextToken,
    GetNextTokenSpace,
};

// ---- entry

// The configuration's tokens, copied: pointer tokens get a buffer of their full capacity, so the
// pointer GetPtr hands out stays valid across sets. No record (a run without a scenario): none.
[[nodiscard]] EFI_STATUS LoadTokens(EFI_HANDLE ImageHandle) {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadServicesConfigRecord(ImageHandle, &Bytes, &Size);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  RETURN_IF_ERROR(Status);
  PoolPtr<QV_SERVICES_SETTINGS> Settings(
      static_cast<QV_SERVICES_SETTINGS *>(AllocateZeroPool(sizeof(QV_SERVICES_SETTINGS))));
  if (!Settings) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(ParseServicesConfig(Bytes.Get(), Size, Settings.Get()));
  for (UINTN Index = 0; Index < Settings->PcdTokenCount; ++Index) {
    const QV_SERVICES_PCD_SETTING &From = Settings->PcdTokens[Index];
    TOKEN &To = mTokens[Index];
    To.Space = From.TokenSpace;
    To.Number = From.TokenNumber;
    To.Type = From.Type;
    To.Value = From.Value;
    if (From.Type == EFI_PCD_TYPE_PTR) {
      To.MaxSize = From.MaxSize;
      To.Size = From.Size;
      To.Bytes = static_cast<UINT8 *>(AllocateZeroPool(From.MaxSize + 1));
      if (To.Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
      CopyMem(To.Bytes, From.Bytes, From.Size);
    }
    mTokenCount = Index + 1;
  }
  return EFI_SUCCESS;
}

// OVMF's plain tokens as they are before any driver under test runs, read through its original.
VOID TakeSnapshot() {
  UINTN Number = 0;
  while (mShim.SnapshotCount < QV_PCD_SHIM_SNAPSHOT_MAX) {
    if (EFI_ERROR(mEdk2->GetNextToken(nullptr, &Number)) || Number == 0) break;
    mShim.Snapshot[mShim.SnapshotCount++] = ReadOriginalPcd(mEdk2, Number);
  }
}

// The one handle that carries Guid, and its interface there.
[[nodiscard]] EFI_STATUS FindInterface(const EFI_GUID *Guid, EFI_HANDLE *Handle, VOID **Interface) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  RETURN_IF_ERROR(LocateHandleBuffer(ByProtocol, Guid, nullptr, &Handles, &Count));
  if (Count != 1) return EFI_UNSUPPORTED;
  *Handle = Handles.Get()[0];
  return HandleProtocolByGuid(*Handle, Guid, Interface);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RETURN_IF_ERROR(LoadTokens(ImageHandle));
  EFI_HANDLE PiHandle = nullptr;
  EFI_HANDLE Edk2Handle = nullptr;
  RETURN_IF_ERROR(FindInterface(&EFI_PCD_PROTOCOL::Guid, &PiHandle, reinterpret_cast<VOID **>(&mPi)));
  RETURN_IF_ERROR(FindInterface(&PCD_PROTOCOL::Guid, &Edk2Handle, reinterpret_cast<VOID **>(&mEdk2)));
  TakeSnapshot();
  mShim.OriginalPi = mPi;
  mShim.OriginalEdk2 = mEdk2;
  mShim.ShimPi = &mPiShim;
  mShim.ShimEdk2 = &mEdk2Shim;
  mShim.TokenCount = static_cast<UINT32>(mTokenCount);
  RETURN_IF_ERROR(gBS->ReinstallProtocolInterface(PiHandle, &EFI_PCD_PROTOCOL::Guid, mPi, &mPiShim));
  EFI_STATUS Status = gBS->ReinstallProtocolInterface(Edk2Handle, &PCD_PROTOCOL::Guid, mEdk2, &mEdk2Shim);
  if (EFI_ERROR(Status)) {
    (void)gBS->ReinstallProtocolInterface(PiHandle, &EFI_PCD_PROTOCOL::Guid, &mPiShim, mPi);
    return Status;
  }
  // The shim stays for the boot: its interfaces are on OVMF's handle from here on.
  return gBS->InstallMultipleProtocolInterfaces(&mShimHandle, &QV_PCD_SHIM_PROTOCOL::Guid, &mShim, nullptr);
}
