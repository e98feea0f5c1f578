// DXE services table: GCD memory/I/O space and dispatcher services (PI 1.8).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

// Configuration table whose VendorTable is the DXE_SERVICES table.
constexpr EFI_GUID gEfiDxeServicesTableGuid = {
    0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};

// The characters read backwards in the number because it is stored little-endian: the low byte
// 0x44, 'D', comes first in memory.
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535f455844ULL; // "DXE_SERV"
// Major version in the upper 16 bits and minor in the lower, giving 0x00010050.
constexpr UINT32 DXE_SERVICES_REVISION = (1 << 16) | 80;         // PI 1.80

// The fixed UINT32 base keeps the type at 4 bytes in descriptors and calls. The values count up
// from 0 and are shared with the firmware, so their order must stay.
enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
};

enum EFI_GCD_IO_TYPE : UINT32 { EfiGcdIoTypeNonExistent, EfiGcdIoTypeReserved, EfiGcdIoTypeIo, EfiGcdIoTypeMaximum };

// The mode decides what the caller puts in *BaseAddress: the exact address for
// EfiGcdAllocateAddress, an upper limit for the MaxAddress modes. On success it holds the address
// allocated.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
};

// Capabilities and Attributes use the EFI_MEMORY_* attribute bits of the UEFI memory map.
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // What the range can support, while Attributes is what is currently set. Attributes outside the
  // capabilities are refused, so check here before changing them.
  UINT64 Capabilities;
  UINT64 Attributes;
  // Four bytes at offset 32; the compiler pads to 40 so that the handle after it is aligned.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  // NULL ImageHandle means the range is free (not allocated).
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, Attributes) == 24);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40);
static_assert(offsetof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, DeviceHandle) == 48);

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  // An I/O port number, although the type is the one used for memory addresses.
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, GcdIoType) == 16);
static_assert(offsetof(EFI_GCD_IO_SPACE_DESCRIPTOR, ImageHandle) == 24);

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Global coherency domain: memory space
  EFI_STATUS(EFIAPI *AddMemorySpace)
  (EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
  // Alignment is log2 of the required alignment, not a byte count.
  EFI_STATUS(EFIAPI *AllocateMemorySpace)
  (EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment, UINT64 Length,
   EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  // Ends the allocation but leaves the range in the map. RemoveMemorySpace takes it out of the
  // map, and the range must have been freed by then.
  EFI_STATUS(EFIAPI *FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *GetMemorySpaceDescriptor)
  (EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
  EFI_STATUS(EFIAPI *SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  // The map is a pool allocation the caller frees.
  EFI_STATUS(EFIAPI *GetMemorySpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);

  // Global coherency domain: I/O space
  EFI_STATUS(EFIAPI *AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  // Alignment is a power of two exponent here as well: 3 asks for a multiple of 8 ports.
  EFI_STATUS(EFIAPI *AllocateIoSpace)
  (EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment, UINT64 Length,
   EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI *FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI *GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
  // As with the memory map, the returned array is a pool allocation that the caller frees.
  EFI_STATUS(EFIAPI *GetIoSpaceMap)(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);

  // Dispatcher
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  // Only marks a driver that asked to be held back; it runs on a later Dispatch call.
  EFI_STATUS(EFIAPI *Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
  EFI_STATUS(EFIAPI *Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
  // The handle it returns is what Schedule takes as FirmwareVolumeHandle for files in that volume.
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)
  (const VOID *FirmwareVolumeHeader, UINTN Size, EFI_HANDLE *FirmwareVolumeHandle);

  // Appended by a later PI revision, hence placed after the dispatcher rather than with the GCD services.
  EFI_STATUS(EFIAPI *SetMemorySpaceCapabilities)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Capabilities);
};
// A 0x18-byte header plus 18 pointers of 8 bytes: 0x18 + 0x90 = 0xA8.
static_assert(sizeof(DXE_SERVICES) == 0xA8);
static_assert(offsetof(DXE_SERVICES, AddMemorySpace) == 0x18);
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceMap) == 0x48);
static_assert(offsetof(DXE_SERVICES, AddIoSpace) == 0x50);
static_assert(offsetof(DXE_SERVICES, GetIoSpaceMap) == 0x78);
static_assert(offsetof(DXE_SERVICES, Dispatch) == 0x80);
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 0x98);
// The last slot. New services can only be added behind it, since inserting one earlier would shift
// the offsets callers rely on.
static_assert(offsetof(DXE_SERVICES, SetMemorySpaceCapabilities) == 0xA0);
typedef DXE_SERVICES EFI_DXE_SERVICES;
