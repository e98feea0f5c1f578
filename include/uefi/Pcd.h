// Platform Configuration Database: the PI 1.8 EFI_PCD_PROTOCOL, the EDK2-style PCD_PROTOCOL
// whose non-Ex forms take platform-wide token numbers, and the two GET_PCD_INFO protocols.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Called after a Set of the token; TokenData is the value as stored, TokenDataSize its size.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);
typedef EFI_PCD_PROTOCOL_CALLBACK PCD_PROTOCOL_CALLBACK;

// The PI protocol: every call names the token space.
struct EFI_PCD_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x13a3f0f6, 0x264a, 0x3ef0, {0xf2, 0xe0, 0xde, 0xc5, 0x12, 0x34, 0x2f, 0x34}};
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(const EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  // *SizeOfValue in: bytes to store; on EFI_INVALID_PARAMETER for too many, the token's maximum.
  EFI_STATUS(EFIAPI *SetPtr)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfValue, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *CallbackOnSet)
  (const EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)
  (const EFI_GUID *Guid, UINTN CallBackToken, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
  // *TokenNumber 0 asks for the first; a returned 0 means there are no more.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  // *Guid null asks for the first space; a returned null means there are no more.
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
static_assert(offsetof(EFI_PCD_PROTOCOL, Get8) == 8);
static_assert(offsetof(EFI_PCD_PROTOCOL, GetSize) == 56);
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 64);
static_assert(offsetof(EFI_PCD_PROTOCOL, SetBool) == 104);
static_assert(offsetof(EFI_PCD_PROTOCOL, CallbackOnSet) == 112);
static_assert(offsetof(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 136);
static_assert(sizeof(EFI_PCD_PROTOCOL) == 144);

// The EDK2-style protocol: plain forms by platform-wide token number, Ex forms by token space.
struct PCD_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);
  UINT8(EFIAPI *Get8Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtr)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *Set8Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  // Guid null: a plain (platform-wide) token.
  EFI_STATUS(EFIAPI *CallbackOnSet)(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Guid null walks every plain token number; otherwise the tokens of that space.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
static_assert(offsetof(PCD_PROTOCOL, Get8Ex) == 64);
static_assert(offsetof(PCD_PROTOCOL, GetSizeEx) == 112);
static_assert(offsetof(PCD_PROTOCOL, Set8) == 120);
static_assert(offsetof(PCD_PROTOCOL, Set8Ex) == 168);
static_assert(offsetof(PCD_PROTOCOL, SetBoolEx) == 208);
static_assert(offsetof(PCD_PROTOCOL, CallbackOnSet) == 216);
static_assert(offsetof(PCD_PROTOCOL, GetNextTokenSpace) == 240);
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName; // null when the platform keeps no names
};
static_assert(offsetof(EFI_PCD_INFO, PcdSize) == 8);
static_assert(offsetof(EFI_PCD_INFO, PcdName) == 16);
static_assert(sizeof(EFI_PCD_INFO) == 24);

struct EFI_GET_PCD_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xfd0f4478, 0x0efd, 0x461d, {0xba, 0x2d, 0xe5, 0x8c, 0x45, 0xfd, 0x5f, 0x5e}};
  EFI_STATUS(EFIAPI *GetInfo)(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
  UINTN(EFIAPI *GetSku)(VOID);
};
static_assert(sizeof(EFI_GET_PCD_INFO_PROTOCOL) == 16);

struct GET_PCD_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x5be40f57, 0xfa68, 0x4610, {0xbb, 0xbf, 0xe9, 0xc5, 0xfc, 0xda, 0xd3, 0x65}};
  EFI_STATUS(EFIAPI *GetInfo)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
  EFI_STATUS(EFIAPI *GetInfoEx)(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
  UINTN(EFIAPI *GetSku)(VOID);
};
static_assert(offsetof(GET_PCD_INFO_PROTOCOL, GetSku) == 16);
static_assert(sizeof(GET_PCD_INFO_PROTOCOL) == 24);
