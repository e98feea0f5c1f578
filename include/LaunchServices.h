// Outside services that the launch routine calls around a boot: the network readiness call before
// a network option, the encrypted-volume boot value around an image on an encrypted disk, and the
// hook that runs after an image has returned.
#pragma once

#include "uefi/Uefi.h"

struct NETWORK_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xd712fb9d, 0x82cc, 0x446a, {0x82, 0xa7, 0x0d, 0x88, 0x78, 0x4f, 0x5d, 0x42}};
  EFI_STATUS(EFIAPI *PrepareNetwork)(VOID);
};
static_assert(sizeof(NETWORK_READY_PROTOCOL) == 8);

struct ENCRYPTED_VOLUME_BOOT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x1759f9a6, 0x8b86, 0x42fb, {0xbc, 0xbf, 0xea, 0x98, 0x71, 0xbf, 0xae, 0x49}};
  EFI_STATUS(EFIAPI *GetBootValue)(UINT32 *Value); // 0
  EFI_STATUS(EFIAPI *SetBootValue)(UINT32 *Value); // 1
};
static_assert(sizeof(ENCRYPTED_VOLUME_BOOT_PROTOCOL) == 16);
static_assert(offsetof(ENCRYPTED_VOLUME_BOOT_PROTOCOL, SetBootValue) == 8);

// The value the launch routine sets while an image on an encrypted disk runs.
constexpr UINT32 QV_ENCRYPTED_VOLUME_BOOT_VALUE = 2;

struct POST_BOOT_HOOK_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xcdea2bd3, 0xfc25, 0x4c1c, {0xb9, 0x7c, 0xb3, 0x11, 0x86, 0x06, 0x49, 0x90}};
  EFI_STATUS(EFIAPI *AfterBoot)
  (POST_BOOT_HOOK_PROTOCOL *This, UINTN Argument1, UINTN Argument2, UINTN Argument3, UINTN Argument4, UINTN Argument5);
};
static_assert(sizeof(POST_BOOT_HOOK_PROTOCOL) == 8);

// The boot-failure group the platform's boot manager signals when nothing booted.
constexpr EFI_GUID gQvBootFailureEventGroupGuid = {
    0x6bddaa89, 0x7c19, 0x4332, {0x97, 0x94, 0xad, 0xe1, 0x57, 0xc5, 0x6e, 0xcc}};

// The launch status codes (value; progress codes are reported with type 0x00000001, errors with
// 0x40000002).
constexpr UINT32 QV_STATUS_CODE_PROGRESS = 0x00000001;
constexpr UINT32 QV_STATUS_CODE_ERROR = 0x40000002;
constexpr UINT32 QV_CODE_READY_TO_BOOT = 0x03051001;
constexpr UINT32 QV_CODE_LOAD_ERROR = 0x03051002;
constexpr UINT32 QV_CODE_START_ERROR = 0x03051003;
constexpr UINT32 QV_CODE_LOAD_IMAGE = 0x03058000;
constexpr UINT32 QV_CODE_START_IMAGE = 0x03058001;
