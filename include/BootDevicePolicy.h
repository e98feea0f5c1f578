// The platform's list of boot devices and the policy around them. Only the members the drivers use
// are named; the other slots belong to the policy's owner.
#pragma once

#include "uefi/Uefi.h"

struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16);

// A platform boot device, linked into one of the policy's lists through Link. Read only, except
// OptionNumber, which the boot order core fills.
struct BOOT_DEVICE_POLICY_NODE {
  LIST_ENTRY Link;
  UINT64 Key; // the DeviceId of the option tag
  UINT16 OptionNumber;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  EFI_HII_HANDLE NameHiiHandle;
  EFI_STRING_ID NameStringId;
  UINT64 SortKey;
  UINT8 ClassMask; // the low bits are the device class of the option tag
  UINT8 Enabled;
  UINT8 Present;
  CHAR16 *DisplayName;
  UINT16 Instance;
};
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, Key) == 16);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, OptionNumber) == 24);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, DevicePath) == 32);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, NameHiiHandle) == 40);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, NameStringId) == 48);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, SortKey) == 56);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, ClassMask) == 64);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, Enabled) == 65);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, Present) == 66);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, DisplayName) == 72);
static_assert(offsetof(BOOT_DEVICE_POLICY_NODE, Instance) == 80);
static_assert(sizeof(BOOT_DEVICE_POLICY_NODE) == 88);

// Descriptions of options that must never be touched: Count CHAR16 pointers at Descriptions.
struct BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS {
  CHAR16 **Descriptions;
  UINT64 Count;
};
static_assert(offsetof(BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS, Count) == 8);
static_assert(sizeof(BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS) == 16);

struct BOOT_DEVICE_POLICY_PROTOCOL;
typedef EFI_STATUS(EFIAPI *BOOT_DEVICE_POLICY_SET_STATE)(UINTN Value);
typedef EFI_STATUS(EFIAPI *BOOT_DEVICE_POLICY_REFRESH)(BOOT_DEVICE_POLICY_PROTOCOL *This);

struct BOOT_DEVICE_POLICY_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x1b1872a5, 0x8765, 0x4afa, {0xad, 0xcb, 0x8c, 0x9e, 0x64, 0x8a, 0x2a, 0x12}};
  VOID *Reserved[39];
  // Called with 0 by power-on authentication before it locks the system.
  BOOT_DEVICE_POLICY_SET_STATE SetState;
  // Called by the boot order core at entry once its setup list handlers are registered; brings the
  // device lists below up to date. The result is ignored.
  BOOT_DEVICE_POLICY_REFRESH RefreshDevices;
  VOID *Reserved2[2];
  LIST_ENTRY *LegacyDevices; // BOOT_DEVICE_POLICY_NODE entries
  LIST_ENTRY *UefiDevices;
  // Null when the platform reserves none.
  BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS *ReservedDescriptions;
};
static_assert(offsetof(BOOT_DEVICE_POLICY_PROTOCOL, SetState) == 0x138);
static_assert(offsetof(BOOT_DEVICE_POLICY_PROTOCOL, RefreshDevices) == 0x140);
static_assert(offsetof(BOOT_DEVICE_POLICY_PROTOCOL, LegacyDevices) == 0x158);
static_assert(offsetof(BOOT_DEVICE_POLICY_PROTOCOL, UefiDevices) == 0x160);
static_assert(offsetof(BOOT_DEVICE_POLICY_PROTOCOL, ReservedDescriptions) == 0x168);
static_assert(sizeof(BOOT_DEVICE_POLICY_PROTOCOL) == 0x170);
