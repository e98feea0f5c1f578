// Disk Info protocol (PI 1.8, used by UEFI boot managers): the raw identification data of a
// disk, in the format of the interface named by the Interface GUID.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Interface GUIDs: which command set the Inquiry/Identify data comes from.
constexpr EFI_GUID EFI_DISK_INFO_IDE_INTERFACE_GUID = {
    0x5e948fe3, 0x26d3, 0x42b5, {0xaf, 0x17, 0x61, 0x02, 0x87, 0x18, 0x8d, 0xec}};
constexpr EFI_GUID EFI_DISK_INFO_SCSI_INTERFACE_GUID = {
    0x08f74baa, 0xea36, 0x41d9, {0x95, 0x21, 0x21, 0xa7, 0x0f, 0x87, 0x80, 0xbc}};
constexpr EFI_GUID EFI_DISK_INFO_USB_INTERFACE_GUID = {
    0xcb871572, 0xc11a, 0x47b5, {0xb4, 0x92, 0x67, 0x5e, 0xaf, 0xa7, 0x77, 0x27}};
constexpr EFI_GUID EFI_DISK_INFO_AHCI_INTERFACE_GUID = {
    0x9e498932, 0x4abc, 0x45af, {0xa3, 0x4d, 0x02, 0x47, 0x78, 0x7b, 0xe7, 0xc6}};
constexpr EFI_GUID EFI_DISK_INFO_NVME_INTERFACE_GUID = {
    0x3ab14680, 0x5d3f, 0x4a4d, {0xbc, 0xdc, 0xcc, 0x38, 0x00, 0x18, 0xc7, 0xf7}};
constexpr EFI_GUID EFI_DISK_INFO_UFS_INTERFACE_GUID = {
    0x4b3029cc, 0x6b98, 0x47fb, {0xbc, 0x96, 0x76, 0xdc, 0xb8, 0x04, 0x41, 0xf0}};
constexpr EFI_GUID EFI_DISK_INFO_SD_MMC_INTERFACE_GUID = {
    0x8deec992, 0xd39c, 0x4a5c, {0xab, 0x6b, 0x98, 0x6e, 0x14, 0x24, 0x2b, 0x9d}};

// Sizes of the data Identify/Inquiry return for each interface.
constexpr UINT32 ATA_IDENTIFY_DATA_SIZE = 512;
constexpr UINT32 NVME_IDENTIFY_DATA_SIZE = 4096;
constexpr UINT32 SCSI_STANDARD_INQUIRY_SIZE = 96;

struct EFI_DISK_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xd432a67f, 0x14dc, 0x484b, {0xb3, 0xbb, 0x3f, 0x02, 0x91, 0x84, 0x93, 0x27}};
  EFI_GUID Interface;
  // The *Size arguments are in/out: on EFI_BUFFER_TOO_SMALL they hold the size needed.
  EFI_STATUS(EFIAPI *Inquiry)(EFI_DISK_INFO_PROTOCOL *This, VOID *InquiryData, UINT32 *InquiryDataSize);
  EFI_STATUS(EFIAPI *Identify)(EFI_DISK_INFO_PROTOCOL *This, VOID *IdentifyData, UINT32 *IdentifyDataSize);
  EFI_STATUS(EFIAPI *SenseData)
  (EFI_DISK_INFO_PROTOCOL *This, VOID *SenseData, UINT32 *SenseDataSize, UINT8 *SenseDataNumber);
  // IDE and AHCI only: the channel (AHCI port) and device (port multiplier port).
  EFI_STATUS(EFIAPI *WhichIde)(EFI_DISK_INFO_PROTOCOL *This, UINT32 *IdeChannel, UINT32 *IdeDevice);
};
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48);
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, Inquiry) == 16);
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, WhichIde) == 40);
