// What the boot order core offers other drivers: the excluded-volume-label service, the record
// naming its list variables, and the signals it announces while it maintains the lists.
#pragma once

#include "uefi/Uefi.h"

// Volume labels that the boot library must not treat as ordinary boot targets (the recovery
// volumes). Entries are never removed.
struct BOOT_ORDER_SERVICE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x7d3edd82, 0x80e4, 0x49b8, {0xb5, 0x6c, 0xa5, 0x81, 0x3f, 0xe4, 0xe3, 0x24}};
  // Length counts characters including the terminator.
  //   EFI_SUCCESS            registered (duplicates are kept).
  //   EFI_INVALID_PARAMETER  Label null, Length 0, or Length too large to size in bytes.
  //   EFI_OUT_OF_RESOURCES   the registry or the copy could not be allocated; nothing changed.
  EFI_STATUS(EFIAPI *AddExcludedVolumeLabel)(CHAR16 *Label, UINTN Length);
  // TRUE when Label equals a registered label exactly (case-sensitive, whole string).
  BOOLEAN(EFIAPI *IsExcludedVolumeLabel)(CHAR16 *Label);
};
static_assert(sizeof(BOOT_ORDER_SERVICE_PROTOCOL) == 16);
static_assert(offsetof(BOOT_ORDER_SERVICE_PROTOCOL, IsExcludedVolumeLabel) == 8);

// One variable of the list: pool copies of its vendor GUID and its name.
struct BOOT_ORDER_VARIABLE_ENTRY {
  EFI_GUID *VendorGuid;
  CHAR16 *Name;
};
static_assert(sizeof(BOOT_ORDER_VARIABLE_ENTRY) == 16);
static_assert(offsetof(BOOT_ORDER_VARIABLE_ENTRY, Name) == 8);

// The interface itself is this record: the boot order lists, QV_UefiBootOrder first. Published once
// and never freed.
struct BOOT_ORDER_VARIABLE_LIST_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x686ac17a, 0x0d8e, 0x41b1, {0x81, 0x39, 0x66, 0xbf, 0xe7, 0x8a, 0x80, 0x32}};
  UINT64 Count;
  BOOT_ORDER_VARIABLE_ENTRY *Entries;
};
static_assert(sizeof(BOOT_ORDER_VARIABLE_LIST_PROTOCOL) == 16);
static_assert(offsetof(BOOT_ORDER_VARIABLE_LIST_PROTOCOL, Entries) == 8);

constexpr UINT64 QV_BOOT_ORDER_VARIABLE_COUNT = 2;

// Announced (a NULL interface installed on a new handle and uninstalled at once) when the UEFI list
// is final for this boot.
constexpr EFI_GUID gQvUefiListReadyGuid = {
    0x55e74abc, 0xb433, 0x4bd1, {0x8b, 0x98, 0xef, 0xbd, 0xcb, 0xd9, 0xe8, 0x5a}};
// Announced when the legacy list is final for this boot.
constexpr EFI_GUID gQvLegacyListReadyGuid = {
    0x680fd8d3, 0xf70b, 0x44a3, {0x99, 0x4a, 0x89, 0x2d, 0x2a, 0x24, 0x29, 0x06}};
// Announced after the UEFI list is written, so that a listener may still reorder it.
constexpr EFI_GUID gQvUefiListReviewGuid = {
    0xe42185cb, 0xe4db, 0x4ce3, {0xb0, 0x49, 0xe9, 0x9a, 0x3c, 0xd9, 0x36, 0xf8}};
