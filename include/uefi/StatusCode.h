// PI status code reporting (PI 1.7, DXE): the runtime protocol through which progress and error
// codes reach the platform.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Defines the words and the single protocol call used to report progress, error and debug codes. A
// report pairs a type with a value and can carry extra data behind a 20-byte header.
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// Mask before comparing kinds, because severity sits in the top bits: EFI_ERROR_CODE |
// EFI_ERROR_MAJOR is 0x80000002, and only its low byte equals EFI_ERROR_CODE.
constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;

// Size counts the data after the header; HeaderSize tells where that data starts.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

struct EFI_STATUS_CODE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xd2b2b828, 0x0826, 0x48a7, {0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0}};
  EFI_STATUS(EFIAPI *ReportStatusCode)
  (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
   const EFI_STATUS_CODE_DATA *Data);
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8);
