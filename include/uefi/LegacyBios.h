// Legacy BIOS protocol of the Compatibility Support Module: the calls a boot manager makes to list
// and boot the legacy (BBS) boot devices.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Signalled just before control passes to a legacy boot loader.
constexpr EFI_GUID gEfiEventLegacyBootGuid = {
    0x2a571201, 0x4966, 0x47f6, {0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10}};

// Boot priorities: lower boots first; these values take an entry out of the order.
constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xFFFC;
constexpr UINT16 BBS_LOWEST_PRIORITY = 0xFFFD;
constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xFFFE;
constexpr UINT16 BBS_IGNORE_ENTRY = 0xFFFF;

// BBS_TABLE.StatusFlags: bits 3:0 old position, bit 8 enabled, bit 9 failed, bits 11:10 media.
constexpr UINT16 BBS_STATUS_ENABLED = 0x0100;
constexpr UINT16 BBS_STATUS_FAILED = 0x0200;
constexpr UINT16 BBS_STATUS_MEDIA_PRESENT = 0x0800; // media present and bootable
constexpr UINT16 BBS_STATUS_MEDIA_UNKNOWN = 0x0400;

constexpr UINTN MAX_IDE_CONTROLLER = 8;
constexpr UINT16 HDD_PRIMARY = 0x01;
constexpr UINT16 HDD_SECONDARY = 0x02;
constexpr UINT16 HDD_MASTER_ATAPI_CDROM = 0x04;
constexpr UINT16 HDD_SLAVE_ATAPI_CDROM = 0x08;
constexpr UINT16 HDD_MASTER_ATAPI_ZIPDISK = 0x10;
constexpr UINT16 HDD_MASTER_IDE = 0x20;
constexpr UINT16 HDD_SLAVE_IDE = 0x40;
constexpr UINT16 HDD_SLAVE_ATAPI_ZIPDISK = 0x80;

#pragma pack(push, 1)

// Strings and handlers are real-mode segment:offset pointers into the legacy region.
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType; // BBS_TYPE_* (uefi/DevicePath.h)
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(offsetof(BBS_TABLE, BootPriority) == 0);
static_assert(offsetof(BBS_TABLE, Bus) == 2);
static_assert(offsetof(BBS_TABLE, Device) == 6);
static_assert(offsetof(BBS_TABLE, Function) == 10);
static_assert(offsetof(BBS_TABLE, Class) == 14);
static_assert(offsetof(BBS_TABLE, SubClass) == 15);
static_assert(offsetof(BBS_TABLE, MfgStringOffset) == 16);
static_assert(offsetof(BBS_TABLE, MfgStringSegment) == 18);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, StatusFlags) == 22);
static_assert(offsetof(BBS_TABLE, BootHandlerOffset) == 24);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, DescStringSegment) == 30);
static_assert(offsetof(BBS_TABLE, InitPerReserved) == 32);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);
static_assert(offsetof(BBS_TABLE, IBV1) == 61);
static_assert(offsetof(BBS_TABLE, IBV2) == 65);
static_assert(sizeof(BBS_TABLE) == 69);

// The IDENTIFY (PACKET) DEVICE data of one drive.
struct ATAPI_IDENTIFY {
  UINT16 Raw[256];
};
static_assert(sizeof(ATAPI_IDENTIFY) == 512);

struct HDD_INFO {
  UINT16 Status; // HDD_* flags
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2]; // master, slave
};
static_assert(offsetof(HDD_INFO, Bus) == 2);
static_assert(offsetof(HDD_INFO, CommandBaseAddress) == 14);
static_assert(offsetof(HDD_INFO, HddIrq) == 20);
static_assert(offsetof(HDD_INFO, IdentifyDrive) == 21);
static_assert(sizeof(HDD_INFO) == 1045);

#pragma pack(pop)

// The 32-bit register file a real-mode thunk loads and returns.
struct EFI_DWORD_REGS {
  UINT32 EAX, EBX, ECX, EDX, ESI, EDI;
  UINT32 EFlags;
  UINT16 ES, CS, SS, DS, FS, GS;
  UINT32 EBP, ESP;
};
static_assert(offsetof(EFI_DWORD_REGS, EFlags) == 24);
static_assert(offsetof(EFI_DWORD_REGS, ES) == 28);
static_assert(offsetof(EFI_DWORD_REGS, EBP) == 40);
static_assert(sizeof(EFI_DWORD_REGS) == 48);

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);

constexpr UINT32 EFI_IA32_EFLAGS_CF = 0x1;

typedef UINT8 UDC_ATTRIBUTES;

struct EFI_LEGACY_BIOS_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xdb9a1e3d, 0x45cb, 0x4abb, {0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d}};
  // TRUE when the BIOS call returned with the carry flag set (failed).
  BOOLEAN(EFIAPI *Int86)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  BOOLEAN(EFIAPI *FarCall86)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET *Regs, VOID *Stack,
   UINTN StackSize);
  EFI_STATUS(EFIAPI *CheckPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize, UINTN *Flags);
  EFI_STATUS(EFIAPI *InstallPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags, UINT8 *DiskStart,
   UINT8 *DiskEnd, VOID **RomShadowAddress, UINT32 *ShadowedRomSize);
  // Does not return when the boot starts; returns an error when the device cannot be booted.
  EFI_STATUS(EFIAPI *LegacyBoot)
  (EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption, UINT32 LoadOptionsSize, VOID *LoadOptions);
  EFI_STATUS(EFIAPI *UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
  // The tables belong to the protocol; the boot manager may change BootPriority in place.
  EFI_STATUS(EFIAPI *GetBbsInfo)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  EFI_STATUS(EFIAPI *ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL *This);
  EFI_STATUS(EFIAPI *PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  // Region bit 0: the 0xE0000 segment, bit 1: the 0xF0000 segment.
  EFI_STATUS(EFIAPI *GetLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region, UINTN Alignment, VOID **LegacyMemoryAddress);
  EFI_STATUS(EFIAPI *CopyLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI *BootUnconventionalDevice)
  (EFI_LEGACY_BIOS_PROTOCOL *This, UDC_ATTRIBUTES Attributes, UINTN BbsEntry, VOID *BeerData, VOID *ServiceAreaData);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, PrepareToBootEfi) == 64);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, BootUnconventionalDevice) == 88);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
