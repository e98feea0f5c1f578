// The recovery partition boot service: starts the factory recovery environment from the internal
// drive, the UEFI loader of a GPT partition or the armed legacy boot of an MBR/NTFS volume.
#pragma once

#include "uefi/Uefi.h"

struct PARTITION_RESTORE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x1c415059, 0xb666, 0x4a24, {0xa3, 0xb2, 0xa9, 0x0e, 0x09, 0xea, 0x3a, 0x66}};
  // Trigger and Context are what every recovery provider is called with; this one reads neither.
  // Returns only when nothing was started or what was started came back.
  //   EFI_NOT_FOUND     no recovery target, or the legacy BIOS knows no disk or boot table entry for it.
  //   EFI_LOAD_ERROR    a UEFI recovery loader ran and came back.
  //   EFI_DEVICE_ERROR  the legacy boot options of the disk were launched and came back, or none exists.
  //   other             a load option could not be made, or a legacy protocol is absent or failed.
  EFI_STATUS(EFIAPI *BootRecoveryPartition)(UINT32 Trigger, UINT8 *Context);
};
static_assert(sizeof(PARTITION_RESTORE_PROTOCOL) == 8);

// The package list this driver names to the screen service, so the service can tell it apart.
constexpr EFI_GUID gPartitionRestorePackageListGuid = {
    0x6d2a41c8, 0x3f0e, 0x4b7a, {0x9c, 0x55, 0x1e, 0x84, 0x2b, 0x70, 0xd3, 0x19}};

// The cold reset a locked self-encrypting drive needs before recovery is done when this exists
// (QV vendor namespace, NON_VOLATILE | BOOTSERVICE_ACCESS, one byte 0).
constexpr const CHAR16 *QV_F11_COLD_RESET_NAME = u"F11ColdReset";
// The boolean platform setting that skips that cold reset when TRUE.
constexpr UINTN QV_PCD_SKIP_SED_COLD_RESET = 347;

// The legacy recovery mailbox in the BIOS region.
constexpr UINT32 QV_RECOVERY_MAILBOX_BASE = 0xF8000;
constexpr UINT32 QV_RECOVERY_MAILBOX_SIZE = 0x85;
constexpr UINT32 QV_RECOVERY_MAILBOX_FLAG = 0xF807A;
constexpr UINT32 QV_RECOVERY_MAILBOX_LBA = 0xF807B; // 32-bit little-endian, unaligned
