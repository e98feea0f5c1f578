// The platform's feature switches, asked by a three-number key.
#pragma once

#include "uefi/Uefi.h"

struct FEATURE_QUERY_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x2303a642, 0x7ccc, 0x4ac4, {0xba, 0x62, 0x85, 0x5f, 0xd4, 0x42, 0xfd, 0x39}};
  BOOLEAN(EFIAPI *IsFeatureEnabled)(UINT32 Feature, UINT32 Argument1, UINT32 Argument2);
};
static_assert(sizeof(FEATURE_QUERY_PROTOCOL) == 8);

// The key under which the platform allows the boot order variable list to be published.
constexpr UINT32 QV_FEATURE_VARIABLE_LIST = 2;
