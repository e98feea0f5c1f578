// PCI Root Bridge I/O protocol (UEFI 2.10): configuration, memory and I/O access below one root
// bridge, addressed by bus/device/function rather than by handle.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

// Describes the access that sits beneath the per-function protocol: one table covers all buses
// under a root bridge, so callers supply full addresses instead of a BAR index and offset.
// Configuration accesses build their address with EFI_PCI_ADDRESS and pass it to Pci, while Mem
// and Io take addresses in the bridge's memory and I/O space. DMA goes through Map and Unmap as it
// does for a single function, but the caller must also state whether the device can address more
// than 32 bits. The closing asserts fix the layout that firmware and callers share.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // Numerically the width values equal those of EFI_PCI_IO_PROTOCOL_WIDTH, from 0 up to the bound
  // of 12, though the two enums remain distinct C++ types.
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  // The 64 variants are for devices that can produce addresses above 4 GB. With the first three
  // values, the returned DeviceAddress has to stay below 4 GB, which may force a bounce buffer.
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// The configuration address of Pci.Read/Write: register in bits 0-7, function 8-15, device 16-23,
// bus 24-31; a non-zero extended register in bits 32-63 replaces the 8-bit one.
constexpr UINT64 EFI_PCI_ADDRESS(UINT64 Bus, UINT64 Device, UINT64 Function, UINT64 Register) {
  // Bus 1, device 2, function 3, register 0x10 gives 0x01020310; register 0x100 instead gives
  // 0x0000010001020300. Nothing is masked, so each argument must fit its field, or a large
  // function number would spill into the device bits. The 64-bit parameters keep the shift by 32
  // defined.
  return (Bus << 24) | (Device << 16) | (Function << 8) | (Register < 0x100 ? Register : (Register << 32));
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                        UINT64 Address, UINT64 Mask, UINT64 Value,
                                                                        UINT64 Delay, UINT64 *Result);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   UINT64 Address, UINTN Count, VOID *Buffer);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x2f707ebb, 0x4a1a, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
  // This leading handle pushes the later members 8 bytes further than in EFI_PCI_IO_PROTOCOL: Mem
  // is at 24 here, not 16.
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  // Shares the Mem and Io signature, so nothing in the type system stops a plain memory address
  // being passed where an EFI_PCI_ADDRESS value is expected.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_STATUS(EFIAPI *CopyMem)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 DestAddress,
   UINT64 SrcAddress, UINTN Count);
  EFI_STATUS(EFIAPI *Map)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
   UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
  EFI_STATUS(EFIAPI *Unmap)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID *Mapping);
  EFI_STATUS(EFIAPI *AllocateBuffer)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
   VOID **HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI *FreeBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
  EFI_STATUS(EFIAPI *Flush)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
  EFI_STATUS(EFIAPI *GetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports, UINT64 *Attributes);
  // ResourceBase and ResourceLength are in/out: they name the range to change and return the range
  // actually affected, which can be larger because of hardware granularity.
  EFI_STATUS(EFIAPI *SetAttributes)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 Attributes, UINT64 *ResourceBase, UINT64 *ResourceLength);
  // Resources: ACPI address-space descriptors owned by the root bridge.
  EFI_STATUS(EFIAPI *Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources);
  // Together with the bus, device and function this identifies a PCI function uniquely, as bus
  // numbers repeat across segments. It ends at 148, and 8-byte alignment pads the struct to 152.
  UINT32 SegmentNumber;
};
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, CopyMem) == 72);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
