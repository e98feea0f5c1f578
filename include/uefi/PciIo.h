// PCI I/O protocol (UEFI 2.10): one per PCI function, the only way a driver reaches its device.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

// Gives a driver its view of one PCI function as a table of firmware-filled function pointers,
// plus the constants passed through them. A driver typically reads the configuration header
// through Pci, matches the class bytes, turns on decoding and bus mastering through Attributes,
// and then uses Mem or Io with a BAR index and an offset inside that BAR. DMA takes a separate
// path: AllocateBuffer or the driver's own memory goes through Map, the device is given the
// returned DeviceAddress, and Unmap must come before FreeBuffer. The asserts at the end pin the
// binary layout shared with the firmware.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  // The Fifo widths keep the device offset fixed while the buffer pointer advances, which suits a
  // data port. The low two bits still encode the element size: EfiPciIoWidthFifoUint32 is 6, 6 & 3
  // is 2, and 1 << 2 gives 4 bytes.
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  // The Fill widths do the reverse: the device offset advances while the same single buffer
  // element is reused, so Buffer needs room for one element, not Count.
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  // Directions are seen from the device: a bus master read fetches from system memory, so a disk
  // write by the driver maps its data with this value.
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  // For memory that the processor and device both access while it stays mapped, such as descriptor
  // rings. It must come from AllocateBuffer, because Map cannot substitute a bounce buffer here.
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

// Get and Supported report through Result, while Set, Enable and Disable take the Attributes
// argument. Set replaces the whole attribute set, whereas Enable and Disable change just the bits
// passed in.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO = 0x0002;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY = 0x0008;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO = 0x0010;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO = 0x0020;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO = 0x0040;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE = 0x0080;
// IO, MEMORY and BUS_MASTER are usually enabled together, as 0x0100 | 0x0200 | 0x0400 = 0x0700.
// They are not command register bits: EFI_PCI_COMMAND_IO_SPACE is 0x0001, which as an attribute
// would mean ISA_MOTHERBOARD_IO.
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED = 0x0800;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE = 0x1000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE = 0x2000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM = 0x4000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 = 0x10000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16 = 0x20000;
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 = 0x40000;

// Offsets of the type-0 configuration header that drivers read through Pci.Read.
constexpr UINT32 PCI_VENDOR_ID_OFFSET = 0x00;
constexpr UINT32 PCI_DEVICE_ID_OFFSET = 0x02;
constexpr UINT32 PCI_COMMAND_OFFSET = 0x04;
constexpr UINT32 PCI_STATUS_OFFSET = 0x06;
constexpr UINT32 PCI_REVISION_ID_OFFSET = 0x08;
// The odd offset rules out one aligned wide read, so fetch three elements of EfiPciIoWidthUint8.
// An AHCI controller then yields 01 06 01, and an NVMe controller 02 08 01.
constexpr UINT32 PCI_CLASSCODE_OFFSET = 0x09; // prog-if, subclass, base class: three bytes
constexpr UINT32 PCI_HEADER_TYPE_OFFSET = 0x0E;
// First of six 32-bit registers in a type-0 header; register n is at 0x10 + 4 * n, so the last is
// at 0x24. A 64-bit BAR occupies two of them.
constexpr UINT32 PCI_BASE_ADDRESSREG_OFFSET = 0x10;
constexpr UINT32 PCI_SUBSYSTEM_VENDOR_ID_OFFSET = 0x2C;
constexpr UINT32 PCI_SUBSYSTEM_ID_OFFSET = 0x2E;
constexpr UINT32 PCI_CAPBILITY_POINTER_OFFSET = 0x34;
constexpr UINT32 PCI_INT_LINE_OFFSET = 0x3C;
constexpr UINT32 PCI_INT_PIN_OFFSET = 0x3D;
// A flag within the header type byte; mask it off before comparing the layout code in the low
// seven bits.
constexpr UINT8 HEADER_TYPE_MULTI_FUNCTION = 0x80;
constexpr UINT16 EFI_PCI_COMMAND_IO_SPACE = 0x0001;
constexpr UINT16 EFI_PCI_COMMAND_MEMORY_SPACE = 0x0002;
constexpr UINT16 EFI_PCI_COMMAND_BUS_MASTER = 0x0004;

// Base classes and the storage subclasses the boot-device drivers look for.
constexpr UINT8 PCI_CLASS_MASS_STORAGE = 0x01;
// Subclass and interface values have meaning only beneath their base class: 0x01 is IDE as a
// storage subclass, but AHCI as the interface under SATADPA.
constexpr UINT8 PCI_CLASS_MASS_STORAGE_SCSI = 0x00;
constexpr UINT8 PCI_CLASS_MASS_STORAGE_IDE = 0x01;
constexpr UINT8 PCI_CLASS_MASS_STORAGE_SATADPA = 0x06;
constexpr UINT8 PCI_CLASS_MASS_STORAGE_SOLID_STATE = 0x08;
constexpr UINT8 PCI_IF_MASS_STORAGE_AHCI = 0x01;
constexpr UINT8 PCI_IF_MASS_STORAGE_SOLID_STATE_ENTERPRISE_NVMHCI = 0x02;
constexpr UINT8 PCI_CLASS_NETWORK = 0x02;
constexpr UINT8 PCI_CLASS_NETWORK_ETHERNET = 0x00;
constexpr UINT8 PCI_CLASS_BRIDGE = 0x06;
constexpr UINT8 PCI_CLASS_SERIAL = 0x0C;
constexpr UINT8 PCI_CLASS_SERIAL_USB = 0x03;
constexpr UINT8 PCI_IF_XHCI = 0x30;

struct EFI_PCI_IO_PROTOCOL;

// Reads repeatedly until (value & Mask) == Value or Delay, in 100 ns units, runs out. Result
// receives the last value read, so it is useful after a timeout too.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                            UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64 *Result);
// Count is in elements of Width, not bytes: 4 elements of EfiPciIoWidthUint32 move 16 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  // Offset is into the function's configuration space.
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI *CopyMem)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex,
   UINT64 SrcOffset, UINTN Count);
  // NumberOfBytes is both input and output. The mapping may cover less than was asked for, so
  // check it and split the transfer if needed. Keep Mapping, since Unmap needs it, and for a bus
  // master write the data is ready for the processor only after Unmap.
  EFI_STATUS(EFIAPI *Map)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress, UINTN *NumberOfBytes,
   EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
  EFI_STATUS(EFIAPI *Unmap)(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);
  EFI_STATUS(EFIAPI *AllocateBuffer)
  (EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID **HostAddress,
   UINT64 Attributes);
  EFI_STATUS(EFIAPI *FreeBuffer)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
  EFI_STATUS(EFIAPI *Flush)(EFI_PCI_IO_PROTOCOL *This);
  EFI_STATUS(EFIAPI *GetLocation)
  (EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber, UINTN *FunctionNumber);
  EFI_STATUS(EFIAPI *Attributes)
  (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes, UINT64 *Result);
  // Resources is a pool allocation of ACPI address-space descriptors the caller frees.
  EFI_STATUS(EFIAPI *GetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources);
  EFI_STATUS(EFIAPI *SetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset, UINT64 *Length);
  // Size in bytes of the option ROM copy that RomImage points to in system memory.
  UINT64 RomSize;
  VOID *RomImage;
};
// Guid is a static member and takes no room, so PollMem sits at offset 0. The numbers assume
// 8-byte pointers; adding or reordering a member would make callers jump through the wrong slot.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Io) == 32);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 64);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 120);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 152);
