// Messages the drivers send to the platform's SMM handlers, and the buffer the SMM call routine
// builds in the communication region.
#pragma once

#include "uefi/SmmCommunication.h"
#include "uefi/Uefi.h"

// ---- Handlers (registered by the platform's SMM code)
constexpr EFI_GUID gQvRecoverySmmHandlerGuid = {
    0x67511ba8, 0x5a25, 0x4bba, {0xac, 0x59, 0xf0, 0x0f, 0xeb, 0x85, 0xdf, 0xfa}};
constexpr EFI_GUID gQvDiskMapSmmHandlerGuid = {
    0xca9f989d, 0xef13, 0x41d6, {0xa5, 0xc4, 0x0f, 0x38, 0x0c, 0x35, 0xda, 0xe0}};
constexpr EFI_GUID gQvSetupSmmHandlerGuid = {
    0x3b46cda7, 0x0bd6, 0x4323, {0xa0, 0x3b, 0xbd, 0xf9, 0x4a, 0x02, 0x3f, 0x0a}};
constexpr EFI_GUID gQvSetupSmmHandler2Guid = {
    0xfefb7305, 0x20a7, 0x4780, {0x88, 0x48, 0xf8, 0xac, 0xfe, 0xae, 0xb7, 0x2f}};

// ---- The SMM call routine's buffer: header, then a message pointing at the payload copy.
struct QV_SMM_CALL_MESSAGE {
  UINT64 PayloadAddress;
  UINT32 PayloadSize; // the handler rewrites it with the size of its answer
  UINT32 Function;
  UINT64 Status; // preset to EFI_NOT_FOUND; the handler's result
};
static_assert(sizeof(QV_SMM_CALL_MESSAGE) == 24);
static_assert(offsetof(QV_SMM_CALL_MESSAGE, PayloadSize) == 8);
static_assert(offsetof(QV_SMM_CALL_MESSAGE, Function) == 12);
static_assert(offsetof(QV_SMM_CALL_MESSAGE, Status) == 16);

struct QV_SMM_CALL_BUFFER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength; // sizeof(QV_SMM_CALL_MESSAGE)
  QV_SMM_CALL_MESSAGE Message;
};
static_assert(sizeof(QV_SMM_CALL_BUFFER) == 48);
static_assert(offsetof(QV_SMM_CALL_BUFFER, MessageLength) == offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
static_assert(offsetof(QV_SMM_CALL_BUFFER, Message) == offsetof(EFI_SMM_COMMUNICATE_HEADER, Data));

// ---- The disk map of one boot order list, for the disk map handler.
enum QV_DISK_MAP_KIND : UINT32 {
  QvDiskMapUefi = 0,
  QvDiskMapLegacy = 1,
};

struct DISK_MAP_SMM_BODY {
  UINT32 Kind; // QV_DISK_MAP_KIND
  UINT32 Reserved;
  UINT64 Status;      // preset to EFI_ACCESS_DENIED; the handler's result
  UINT64 Size;        // bytes of the text, terminator included
  UINT64 TextAddress; // a copy of the text in the communication region
};
static_assert(sizeof(DISK_MAP_SMM_BODY) == 32);
static_assert(offsetof(DISK_MAP_SMM_BODY, Status) == 8);
static_assert(offsetof(DISK_MAP_SMM_BODY, Size) == 16);
static_assert(offsetof(DISK_MAP_SMM_BODY, TextAddress) == 24);

struct DISK_MAP_SMM_MESSAGE {
  EFI_GUID HeaderGuid; // gQvDiskMapSmmHandlerGuid
  UINTN MessageLength; // sizeof(DISK_MAP_SMM_BODY)
  DISK_MAP_SMM_BODY Body;
};
static_assert(sizeof(DISK_MAP_SMM_MESSAGE) == 56);
static_assert(offsetof(DISK_MAP_SMM_MESSAGE, Body) == offsetof(EFI_SMM_COMMUNICATE_HEADER, Data));
