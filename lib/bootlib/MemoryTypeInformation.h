// The memory-type bins a boot keeps for the next: the previous boot's bins come in a GUID HOB, the
// current use per type in a configuration table, and the next boot's bins go to the variable
// "MemoryTypeInformation", all under one GUID.
#pragma once

#include "uefi/Uefi.h"

constexpr EFI_GUID gQvMemoryTypeInformationGuid = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
inline constexpr CHAR16 QV_MEMORY_TYPE_INFORMATION_NAME[] = u"MemoryTypeInformation";
constexpr UINT32 QV_MEMORY_TYPE_INFORMATION_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// One bin; a list ends with the entry of Type EfiMaxMemoryType.
struct QV_MEMORY_TYPE_INFORMATION {
  UINT32 Type; // EFI_MEMORY_TYPE
  UINT32 NumberOfPages;
};
static_assert(sizeof(QV_MEMORY_TYPE_INFORMATION) == 8);
static_assert(offsetof(QV_MEMORY_TYPE_INFORMATION, NumberOfPages) == 4);

// Boot mode in which the bins are left alone (recovery).
constexpr UINT32 QV_MEMORY_TYPE_SKIP_BOOT_MODE = 0x20;

// Grows the bins (BinCount entries, up to the end entry) from Current (CurrentCount entries, up to
// its end entry): a type whose current use is above one and a half times its bin gets the use plus
// a quarter, and a bin of 1 to 3 pages becomes 4. Types missing from Current keep their bins.
// TRUE when any bin changed.
BOOLEAN UpdateMemoryTypeBins(QV_MEMORY_TYPE_INFORMATION *Bins, UINTN BinCount,
                             const QV_MEMORY_TYPE_INFORMATION *Current, UINTN CurrentCount);
