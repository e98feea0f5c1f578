// The persistent records that the boot order core, the boot library, setup and fast boot share:
// the maker's two boot order lists, the boot option switches, the 8-byte option tag and the names
// of the maker's variables around them.
#pragma once

#include "uefi/Uefi.h"

// Namespace of every maker variable below.
constexpr EFI_GUID gQvVendorGuid = {0xfb3b9ece, 0x4aba, 0x4933, {0xb4, 0x9d, 0xb4, 0xd6, 0x7d, 0x89, 0x23, 0x51}};
// Optional data of options the library created for a device it found by itself: the boot
// manager's marker for automatically created options.
constexpr EFI_GUID gQvAutoCreatedOptionGuid = {
    0x8108ac4e, 0x9f11, 0x4d59, {0x85, 0x0e, 0xe2, 0x1a, 0x52, 0x2c, 0x59, 0xb2}};

// ---- Variable names (QV vendor namespace unless noted)
inline constexpr CHAR16 QV_UEFI_BOOT_ORDER_NAME[] = u"QV_UefiBootOrder";
inline constexpr CHAR16 QV_LEGACY_BOOT_ORDER_NAME[] = u"QV_LegacyBootOrder";
inline constexpr CHAR16 QV_BOOT_OPTIONS_NAME[] = u"QV_BootOptions";
inline constexpr CHAR16 QV_SECURITY_OPTIONS_NAME[] = u"QV_SecurityOptions";
inline constexpr CHAR16 QV_UEFI_STRING_MARSHAL_NAME[] = u"UEFI_STRING_MARSHAL";
inline constexpr CHAR16 QV_LEGACY_STRING_MARSHAL_NAME[] = u"LEGACY_STRING_MARSHAL";
inline constexpr CHAR16 QV_UEFI_DISK_MAP_NAME[] = u"QV_Disk0MapForUefiBootOrder";
inline constexpr CHAR16 QV_LEGACY_DISK_MAP_NAME[] = u"QV_Disk0MapForLegacyBootOrder";
// EFI global namespace.
inline constexpr CHAR16 EFI_BOOT_ORDER_NAME[] = u"BootOrder";
inline constexpr CHAR16 EFI_DRIVER_ORDER_NAME[] = u"DriverOrder";
inline constexpr CHAR16 EFI_BOOT_NEXT_NAME[] = u"BootNext";

// Every maker variable that must survive a reset: NV, BS, RT.
constexpr UINT32 QV_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// ---- Order record: QV_UefiBootOrder and QV_LegacyBootOrder, always read and written whole.
constexpr UINTN QV_ORDER_MAX_ENTRIES = 25;

#pragma pack(push, 1)
struct QV_ORDER_RECORD {
  UINT16 Count; // valid entries, at most QV_ORDER_MAX_ENTRIES
  // The setup browser's ordered-list answer: Position[i] is the 1-based index into Items of the
  // entry placed at place i. The boot order core leaves 1..Count followed by zeros.
  UINT8 Position[QV_ORDER_MAX_ENTRIES];
  UINT16 Items[QV_ORDER_MAX_ENTRIES]; // option numbers in boot order
  UINT8 ListEnabled;                  // setup check box: this list takes part in booting
  // The user's order stands from the first applied setup reordering until the list is rebuilt.
  UINT8 Reordered;
  UINT8 Enabled[QV_ORDER_MAX_ENTRIES]; // Enabled[i] belongs to Items[i]
};
#pragma pack(pop)
static_assert(sizeof(QV_ORDER_RECORD) == 104);
static_assert(offsetof(QV_ORDER_RECORD, Position) == 2);
static_assert(offsetof(QV_ORDER_RECORD, Items) == 27);
static_assert(offsetof(QV_ORDER_RECORD, ListEnabled) == 77);
static_assert(offsetof(QV_ORDER_RECORD, Reordered) == 78);
static_assert(offsetof(QV_ORDER_RECORD, Enabled) == 79);

// ---- QV_BootOptions: setup's boot switches.
#pragma pack(push, 1)
struct QV_BOOT_OPTIONS {
  UINT8 NetworkBoot;    // network (PXE) options allowed
  UINT8 Reserved;       // belongs to setup
  UINT8 FastBoot;       // 1 = fast boot requested
  UINT8 StartupDelay;   // delay code, code x 5 seconds; nonzero disables fast boot
  UINT8 CdRomBoot;      // 0 = removable-media entries other than USB and network stay off
  UINT8 UsbStorageBoot; // 0 = USB entries stay off
};
#pragma pack(pop)
static_assert(sizeof(QV_BOOT_OPTIONS) == 6);
static_assert(offsetof(QV_BOOT_OPTIONS, StartupDelay) == 3);
static_assert(offsetof(QV_BOOT_OPTIONS, UsbStorageBoot) == 5);

constexpr UINTN QV_SECURITY_OPTIONS_SIZE = 16;
constexpr UINTN QV_SECURITY_LEGACY_BOOT_BYTE = 7; // nonzero = legacy boot enabled

// ---- Option tag: the 8 bytes after the optional data of every option the maker's code writes.
// Recognised only by the signature in the last four bytes of the variable data.
constexpr UINT32 QV_OPTION_TAG_SIGNATURE = 0x51565349; // "QVSI"; the stored bytes read "ISVQ"

#pragma pack(push, 1)
struct QV_OPTION_TAG {
  UINT32 TagData;
  UINT32 TagSignature;
};
#pragma pack(pop)
static_assert(sizeof(QV_OPTION_TAG) == 8);
static_assert(offsetof(QV_OPTION_TAG, TagSignature) == 4);

// TagData bits. Bits 28-31 are carried through unchanged.
constexpr UINT32 QV_TAG_BOUND = 1u << 0;        // bound to a platform boot device; class and id valid
constexpr UINT32 QV_TAG_CORE_CREATED = 1u << 1; // created by the boot order core for a platform device
constexpr UINT32 QV_TAG_SHORT_FORM = 1u << 2;   // file path starts with a hard-drive node, expand first
constexpr UINT32 QV_TAG_DEVICE_CLASS_SHIFT = 3;
constexpr UINT32 QV_TAG_DEVICE_CLASS_MASK = 0xFFu << QV_TAG_DEVICE_CLASS_SHIFT;
constexpr UINT32 QV_TAG_DEVICE_ID_SHIFT = 11;
constexpr UINT32 QV_TAG_DEVICE_ID_MASK = 0xFFFFu << QV_TAG_DEVICE_ID_SHIFT;
constexpr UINT32 QV_TAG_EXCLUDED = 1u << 27; // device absent or switched off: never listed

// Device classes; platform devices carry the policy's own class unchanged.
constexpr UINT8 QV_DEVICE_CLASS_OTHER = 0;      // file system or network device without a block device
constexpr UINT8 QV_DEVICE_CLASS_REMOVABLE = 1;  // optical and other removable media (BBS CD-ROM)
constexpr UINT8 QV_DEVICE_CLASS_FIXED_DISK = 2; // fixed disk (any other BBS type)

constexpr UINT8 QvTagDeviceClass(UINT32 TagData) {
  return (UINT8)((TagData & QV_TAG_DEVICE_CLASS_MASK) >> QV_TAG_DEVICE_CLASS_SHIFT);
}
constexpr UINT16 QvTagDeviceId(UINT32 TagData) {
  return (UINT16)((TagData & QV_TAG_DEVICE_ID_MASK) >> QV_TAG_DEVICE_ID_SHIFT);
}
constexpr UINT32 QvTagWithDevice(UINT32 TagData, UINT8 DeviceClass, UINT16 DeviceId) {
  return (TagData & ~(QV_TAG_DEVICE_CLASS_MASK | QV_TAG_DEVICE_ID_MASK)) |
         ((UINT32)DeviceClass << QV_TAG_DEVICE_CLASS_SHIFT) | ((UINT32)DeviceId << QV_TAG_DEVICE_ID_SHIFT);
}
