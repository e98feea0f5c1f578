// Boot manager load options, hot keys and OS indications (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/SimpleText.h"

// Boot####/Driver####/SysPrep####/PlatformRecovery#### variable contents. The header is
// followed, all unaligned, by: CHAR16 Description[] (NUL-terminated), then FilePathListLength
// bytes of EFI_DEVICE_PATH_PROTOCOL instances, then OptionalData to the end of the variable.
#pragma pack(push, 1)
struct EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_LOAD_OPTION) == 6);
static_assert(offsetof(EFI_LOAD_OPTION, FilePathListLength) == 4);

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// BootOptionSupport variable bits.
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_KEY = 0x00000001;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_APP = 0x00000002;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_SYSPREP = 0x00000010;
constexpr UINT32 EFI_BOOT_OPTION_SUPPORT_COUNT = 0x00000300; // max keys per Key#### (0..3)

// ---- Key#### hot keys
// A plain UINT32 with masks instead of the bit-field union, so the layout does not depend on
// the compiler's bit-field allocation rules (they differ between the MS and SysV ABIs).
struct EFI_BOOT_KEY_DATA {
  UINT32 PackedValue;
};
static_assert(sizeof(EFI_BOOT_KEY_DATA) == 4);

constexpr UINT32 EFI_KEY_OPTION_REVISION_MASK = 0x000000FF;
constexpr UINT32 EFI_KEY_OPTION_SHIFT = 0x00000100;
constexpr UINT32 EFI_KEY_OPTION_CONTROL = 0x00000200;
constexpr UINT32 EFI_KEY_OPTION_ALT = 0x00000400;
constexpr UINT32 EFI_KEY_OPTION_LOGO = 0x00000800;
constexpr UINT32 EFI_KEY_OPTION_MENU = 0x00001000;
constexpr UINT32 EFI_KEY_OPTION_SYSREQ = 0x00002000;
constexpr UINT32 EFI_KEY_OPTION_INPUT_KEY_COUNT_MASK = 0xC0000000;
constexpr UINT32 EFI_KEY_OPTION_INPUT_KEY_COUNT_SHIFT = 30;

constexpr UINT32 EFI_KEY_OPTION_INPUT_KEY_COUNT(EFI_BOOT_KEY_DATA KeyData) {
  return (KeyData.PackedValue & EFI_KEY_OPTION_INPUT_KEY_COUNT_MASK) >> EFI_KEY_OPTION_INPUT_KEY_COUNT_SHIFT;
}

#pragma pack(push, 1)
struct EFI_KEY_OPTION {
  EFI_BOOT_KEY_DATA KeyData;
  // CRC32 of the whole target Boot#### variable; the hot key is ignored if it no longer matches.
  UINT32 BootOptionCrc;
  UINT16 BootOption;
  EFI_INPUT_KEY Keys[]; // InputKeyCount entries
};
#pragma pack(pop)
static_assert(sizeof(EFI_KEY_OPTION) == 10);
static_assert(offsetof(EFI_KEY_OPTION, BootOption) == 8);
static_assert(offsetof(EFI_KEY_OPTION, Keys) == 10);

// ---- OsIndications / OsIndicationsSupported bits
constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001ULL;
constexpr UINT64 EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION = 0x0000000000000002ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED = 0x0000000000000004ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED = 0x0000000000000008ULL;
constexpr UINT64 EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED = 0x0000000000000010ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_OS_RECOVERY = 0x0000000000000020ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY = 0x0000000000000040ULL;
constexpr UINT64 EFI_OS_INDICATIONS_JSON_CONFIG_DATA_REFRESH = 0x0000000000000080ULL;
