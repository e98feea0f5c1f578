/*
 * Implements a simulated PCI function behind the PCI I/O protocol table. A call through the table
 * enters an EFIAPI shim, which finds the owning object from the protocol pointer and hands over to
 * BarIo, ConfigRead, ConfigWrite or SetAttributes, or answers by itself. Create validates the
 * description, fills the configuration space and then installs the device path and protocol on a
 * new handle. The command register in mSpace and the I/O, memory and bus master bits of
 * mAttributes describe the same state, so ConfigWrite and SetAttributes each bring the other side
 * up to date.
 */
#include "devices/Pci.h"

#include <cstring>

#include "devices/DevicePathNodes.h"

namespace qv::host {

// Protocol must stay the first member: Self casts the protocol pointer a caller passes straight
// back to INSTANCE.
struct PciFunction::INSTANCE {
  EFI_PCI_IO_PROTOCOL Protocol;
  PciFunction *Owner;
};

namespace {

PciFunction &Self(EFI_PCI_IO_PROTOCOL *This) { return *reinterpret_cast<PciFunction::INSTANCE *>(This)->Owner; }

bool IsPowerOfTwo(uint64_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The shape of a strided access: element size, whether the device offset and the buffer advance.
struct ACCESS_SHAPE {
  size_t Bytes;
  bool OffsetAdvances;
  bool BufferAdvances;
};

bool ShapeOf(UINT32 Width, ACCESS_SHAPE &Shape) {
  size_t Bytes = PciWidthBytes(Width);
  if (Bytes == 0) return false;
  // Widths come in three runs of four: plain widths advance both sides, Fifo widths hold the
  // device offset, and Fill widths hold the buffer. EfiPciIoWidthFifoUint16, for example, gives 2
  // bytes, OffsetAdvances false and BufferAdvances true.
  Shape = {Bytes, Width < EfiPciIoWidthFifoUint8 || Width >= EfiPciIoWidthFillUint8, Width < EfiPciIoWidthFillUint8};
  return true;
}

void PutLe(uint8_t *At, uint64_t Value, size_t Bytes) {
  for (size_t I = 0; I < Bytes; ++I)
    At[I] = uint8_t(Value >> (8 * I));
}

// Result gets the value read even when the poll ends in EFI_TIMEOUT, but is left alone when the
// read itself fails. The delay argument is ignored.
EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64, UINT64 *Result) {
  if (Result == nullptr) return EFI_INVALID_PARAMETER;
  // Starts at zero because a narrow read fills only the low bytes, and the rest must not disturb
  // the comparison.
  UINT64 Read = 0;
  EFI_STATUS Status = Self(This).BarIo(false, Width, Bar, Offset, 1, &Read, false);
  if (EFI_ERROR(Status)) return Status;
  *Result = Read;
  // A simulated register does not change while the caller waits, so one look decides.
  return (Read & Mask) == Value ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64, UINT64 *Result) {
  if (Result == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Read = 0;
  EFI_STATUS Status = Self(This).BarIo(true, Width, Bar, Offset, 1, &Read, false);
  if (EFI_ERROR(Status)) return Status;
  *Result = Read;
  return (Read & Mask) == Value ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return Self(This).BarIo(false, Width, Bar, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                           UINTN Count, VOID *Buffer) {
  return Self(This).BarIo(false, Width, Bar, Offset, Count, Buffer, true);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                         UINTN Count, VOID *Buffer) {
  return Self(This).BarIo(true, Width, Bar, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                          UINTN Count, VOID *Buffer) {
  return Self(This).BarIo(true, Width, Bar, Offset, Count, Buffer, true);
}
EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  return Self(This).ConfigRead(Width, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                              VOID *Buffer) {
  return Self(This).ConfigWrite(Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}

// Host memory is what the device sees: DMA addresses are the host addresses themselves.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  if (Operation >= EfiPciIoOperationMaximum) return EFI_INVALID_PARAMETER;
  // NumberOfBytes is required but not changed, which tells the caller that the whole range was
  // mapped.
  if (HostAddress == nullptr || NumberOfBytes == nullptr || DeviceAddress == nullptr || Mapping == nullptr)
    return EFI_INVALID_PARAMETER;
  *DeviceAddress = EFI_PHYSICAL_ADDRESS(reinterpret_cast<uintptr_t>(HostAddress));
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

// Map allocates nothing, so there is nothing to release and the token is only checked for null.
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, VOID *Mapping) {
  return Mapping == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

constexpr UINT64 kBufferAttributes = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED |
                                     EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// The allocation type is ignored and the accepted attributes are not applied to the pages.
// HostAddress is written only on success.
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 VOID **HostAddress, UINT64 Attributes) {
  if (HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kBufferAttributes) != 0) return EFI_UNSUPPORTED;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = Self(This).BootServices()->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address);
  if (EFI_ERROR(Status)) return Status;
  *HostAddress = reinterpret_cast<VOID *>(uintptr_t(Address));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  if (HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).BootServices()->FreePages(EFI_PHYSICAL_ADDRESS(reinterpret_cast<uintptr_t>(HostAddress)), Pages);
}

EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  const PciFunctionConfig &Config = Self(This).Config();
  *Segment = 0;
  *Bus = 0;
  *Device = Config.Device;
  *Function = Config.Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64 *Result) {
  return Self(This).SetAttributes(Operation, Attributes, Result);
}

// One QWORD address-space descriptor of the BAR followed by the end tag, in the ACPI resource form
// that GetBarAttributes hands out.
#pragma pack(push, 1)
struct QWORD_DESCRIPTOR {
  UINT8 Tag = 0x8A;
  // Counts the bytes after Tag and Length: 46 - 3 = 43 = 0x2B.
  UINT16 Length = 0x2B;
  UINT8 ResourceType;
  UINT8 GeneralFlags = 0;
  UINT8 TypeFlags;
  UINT64 Granularity;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 TranslationOffset = 0;
  UINT64 AddressLength;
};
struct BAR_RESOURCES {
  QWORD_DESCRIPTOR Bar;
  UINT8 EndTag[2] = {0x79, 0x00};
};
#pragma pack(pop)
// Without the packing, padding would appear before Granularity and a consumer reading by ACPI byte
// offsets would get wrong fields.
static_assert(sizeof(QWORD_DESCRIPTOR) == 46);

// Either output may be null, but not both. Supports is written before the allocation, so it can
// hold a value even when the call fails. On success the caller owns the Resources buffer and frees
// it with FreePool.
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources) {
  if (Supports == nullptr && Resources == nullptr) return EFI_INVALID_PARAMETER;
  const PciFunctionConfig &Config = Self(This).Config();
  if (BarIndex >= Config.Bars.size() || Config.Bars[BarIndex].Size == 0) return EFI_UNSUPPORTED;
  const PciBarConfig &Bar = Config.Bars[BarIndex];
  if (Supports != nullptr)
    *Supports = Bar.Io ? 0 : (EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED);
  if (Resources == nullptr) return EFI_SUCCESS;
  VOID *Memory = nullptr;
  EFI_STATUS Status = Self(This).BootServices()->AllocatePool(EfiBootServicesData, sizeof(BAR_RESOURCES), &Memory);
  if (EFI_ERROR(Status)) return Status;
  BAR_RESOURCES Out{};
  Out.Bar.ResourceType = Bar.Io ? 1 : 0;
  Out.Bar.TypeFlags = Bar.Prefetchable ? 0x06 : 0;
  Out.Bar.Granularity = Bar.Is64 ? 64 : 32;
  Out.Bar.Minimum = Bar.Address;
  Out.Bar.Maximum = Bar.Size - 1; // alignment mask, as the PCI bus driver reports it
  Out.Bar.AddressLength = Bar.Size;
  std::memcpy(Memory, &Out, sizeof(Out));
  *Resources = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *Offset, UINT64 *Length) {
  if (Offset == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

// The initializers are positional, so their order must match the members of EFI_PCI_IO_PROTOCOL.
// The final zero and null say that there is no option ROM. Create copies this table into each
// INSTANCE.
constexpr EFI_PCI_IO_PROTOCOL kPciIoTemplate = {PollMem,
                                                PollIo,
                                                {MemRead, MemWrite},
                                                {IoRead, IoWrite},
                                                {ConfigRead, ConfigWrite},
                                                CopyMem,
                                                Map,
                                                Unmap,
                                                AllocateBuffer,
                                                FreeBuffer,
                                                Flush,
                                                GetLocation,
                                                Attributes,
                                                GetBarAttributes,
                                                SetBarAttributes,
                                                0,
                                                nullptr};

constexpr UINT64 kCommandAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

} // namespace

// The low two bits of Width pick the size within each run of four: the Uint32 forms have 2 there
// and give 1 << 2 = 4. The range check comes first because the mask would turn an invalid width
// into a plausible size.
size_t PciWidthBytes(UINT32 Width) {
  if (Width >= EfiPciIoWidthMaximum) return 0;
  return size_t(1) << (Width & 3);
}

// Out is assigned only on success; on failure it keeps what it held. The installed interfaces
// point into mDevicePath and mInstance, so the function must outlive any use of the handle, and
// mDevicePath must not be resized after installation.
EFI_STATUS PciFunction::Create(EFI_BOOT_SERVICES *Bs, const PciFunctionConfig &Config,
                               std::unique_ptr<PciFunction> &Out) {
  if (Bs == nullptr || Config.Device > 31 || Config.Function > 7) return EFI_INVALID_PARAMETER;
  for (const PciBarConfig &Bar : Config.Bars) {
    // A power of two makes Size - 1 a usable address mask in BuildConfigSpace. The minimums keep
    // that mask clear of the type bits: 16 covers the low four bits of a memory BAR, 4 the low two
    // of an I/O BAR.
    if (Bar.Size != 0 && (!IsPowerOfTwo(Bar.Size) || Bar.Size < (Bar.Io ? 4u : 16u))) return EFI_INVALID_PARAMETER;
  }
  std::unique_ptr<PciFunction> F(new PciFunction());
  F->mBs = Bs;
  F->mConfig = Config;
  // The heap allocation keeps the protocol's address fixed, and Owner stays valid when F moves
  // into Out, because moving a unique_ptr does not move the object.
  F->mInstance = std::make_unique<INSTANCE>(INSTANCE{kPciIoTemplate, F.get()});
  auto Node = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  Node.Device = Config.Device;
  Node.Function = Config.Function;
  F->mDevicePath = AppendNode(PciRootDevicePath(), Node);
  // Runs before installation so that a driver notified of the new protocol already reads finished
  // registers.
  F->BuildConfigSpace();
  EFI_STATUS Status =
      Bs->InstallMultipleProtocolInterfaces(&F->mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, F->mDevicePath.data(),
                                            &EFI_PCI_IO_PROTOCOL::Guid, &F->mInstance->Protocol, nullptr);
  if (EFI_ERROR(Status)) return Status;
  Out = std::move(F);
  return EFI_SUCCESS;
}

// The boot's core goes away with its handles after the components stop, so nothing is uninstalled.
PciFunction::~PciFunction() = default;

EFI_PCI_IO_PROTOCOL *PciFunction::PciIo() { return &mInstance->Protocol; }

std::vector<uint8_t> PciFunction::ChildPath(const void *Node, size_t Size) const {
  return AppendNodeBytes(mDevicePath, Node, Size);
}

// Fills two parallel arrays: mSpace holds the values reads return, mWritable the bits ConfigWrite
// may change. Both start zeroed, so a register not set here reads zero and ignores writes. mConfig
// must be set first.
void PciFunction::BuildConfigSpace() {
  const PciFunctionConfig &C = mConfig;
  PutLe(&mSpace[PCI_VENDOR_ID_OFFSET], C.VendorId, 2);
  PutLe(&mSpace[PCI_DEVICE_ID_OFFSET], C.DeviceId, 2);
  mSpace[PCI_REVISION_ID_OFFSET] = C.RevisionId;
  mSpace[PCI_CLASSCODE_OFFSET] = C.ProgIf;
  mSpace[PCI_CLASSCODE_OFFSET + 1] = C.SubClass;
  mSpace[PCI_CLASSCODE_OFFSET + 2] = C.ClassCode;
  mSpace[PCI_HEADER_TYPE_OFFSET] = C.MultiFunction ? HEADER_TYPE_MULTI_FUNCTION : 0;
  PutLe(&mSpace[PCI_SUBSYSTEM_VENDOR_ID_OFFSET], C.SubsystemVendorId, 2);
  PutLe(&mSpace[PCI_SUBSYSTEM_ID_OFFSET], C.SubsystemId, 2);
  mSpace[PCI_INT_PIN_OFFSET] = C.InterruptPin;
  // Command: I/O, memory, bus master, parity, SERR, interrupt disable.
  PutLe(&mWritable[PCI_COMMAND_OFFSET], 0x0547, 2);
  mWritable[0x0C] = 0xFF; // cache line size
  mWritable[0x0D] = 0xFF; // latency timer
  mWritable[PCI_INT_LINE_OFFSET] = 0xFF;
  for (size_t I = 0; I < C.Bars.size(); ++I) {
    const PciBarConfig &Bar = C.Bars[I];
    // An unused BAR keeps a zero write mask, so probing its size with all ones reads back zero.
    if (Bar.Size == 0) continue;
    uint64_t Type = Bar.Io ? 0x1 : ((Bar.Is64 ? 0x4 : 0) | (Bar.Prefetchable ? 0x8 : 0));
    // Address bits below the BAR's size are dropped, then the type bits are added. A 64-bit BAR of
    // 0x4000 bytes at 0xC0000000 gives 0xC0000004; its mask is 0xFFFFFFFFFFFFC000, so a size probe
    // with all ones reads back 0xFFFFFFFFFFFFC004.
    uint64_t Value = (Bar.Address & ~(Bar.Size - 1)) | Type;
    uint64_t Mask = ~(Bar.Size - 1) & ~uint64_t(Bar.Io ? 0x3 : 0xF);
    // A 64-bit BAR in the last slot has no next slot for its upper half, so only 4 bytes are
    // written; 8 would run into the register after the BARs.
    size_t Bytes = Bar.Is64 && I + 1 < C.Bars.size() ? 8 : 4;
    if (Bytes == 4) Mask &= 0xFFFFFFFF;
    PutLe(&mSpace[PCI_BASE_ADDRESSREG_OFFSET + 4 * I], Value, Bytes);
    PutLe(&mWritable[PCI_BASE_ADDRESSREG_OFFSET + 4 * I], Mask, Bytes);
    if (Bytes == 8) ++I;
  }
}

EFI_STATUS PciFunction::ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer) const {
  ACCESS_SHAPE Shape{};
  if (Buffer == nullptr || !ShapeOf(Width, Shape)) return EFI_INVALID_PARAMETER;
  // A fixed device offset touches one element whatever Count is, so 100 Fifo reads of 4 bytes span
  // 4, not 400.
  UINT64 Span = Shape.OffsetAdvances ? UINT64(Count) * Shape.Bytes : (Count == 0 ? 0 : Shape.Bytes);
  // The offset is tested before the subtraction so that it cannot wrap. A 4-byte read at 0xFC fits
  // with Count 1 (4 <= 4) and is refused with Count 2 (8 > 4).
  if (Offset % Shape.Bytes != 0 || Offset > mSpace.size() || Span > mSpace.size() - Offset) return EFI_UNSUPPORTED;
  auto *Out = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    size_t From = Offset + (Shape.OffsetAdvances ? I * Shape.Bytes : 0);
    std::memcpy(Out + (Shape.BufferAdvances ? I * Shape.Bytes : 0), &mSpace[From], Shape.Bytes);
  }
  return EFI_SUCCESS;
}

// The whole range is checked before the first byte changes, so a refused call leaves the space as
// it was. Writes to read-only bits are dropped without an error.
EFI_STATUS PciFunction::ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer) {
  ACCESS_SHAPE Shape{};
  if (Buffer == nullptr || !ShapeOf(Width, Shape)) return EFI_INVALID_PARAMETER;
  UINT64 Span = Shape.OffsetAdvances ? UINT64(Count) * Shape.Bytes : (Count == 0 ? 0 : Shape.Bytes);
  if (Offset % Shape.Bytes != 0 || Offset > mSpace.size() || Span > mSpace.size() - Offset) return EFI_UNSUPPORTED;
  auto *In = static_cast<const uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    size_t To = Offset + (Shape.OffsetAdvances ? I * Shape.Bytes : 0);
    const uint8_t *From = In + (Shape.BufferAdvances ? I * Shape.Bytes : 0);
    // Merges bit by bit: writing 0xFFFF to a zero command register leaves 0x0547, because the mask
    // blocks the rest.
    for (size_t B = 0; B < Shape.Bytes; ++B)
      mSpace[To + B] = uint8_t((mSpace[To + B] & ~mWritable[To + B]) | (From[B] & mWritable[To + B]));
  }
  // Runs after any accepted write, wherever it landed; if the command register was not touched,
  // the same bits come out again.
  uint16_t Command = uint16_t(mSpace[PCI_COMMAND_OFFSET] | (mSpace[PCI_COMMAND_OFFSET + 1] << 8));
  mAttributes &= ~kCommandAttributes;
  if (Command & EFI_PCI_COMMAND_IO_SPACE) mAttributes |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (Command & EFI_PCI_COMMAND_MEMORY_SPACE) mAttributes |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (Command & EFI_PCI_COMMAND_BUS_MASTER) mAttributes |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return EFI_SUCCESS;
}

// Result is used only by Get and Supported, which return before anything changes; for the other
// operations it may be null.
EFI_STATUS PciFunction::SetAttributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                      UINT64 *Result) {
  switch (Operation) {
  case EfiPciIoAttributeOperationGet:
  case EfiPciIoAttributeOperationSupported:
    if (Result == nullptr) return EFI_INVALID_PARAMETER;
    *Result = Operation == EfiPciIoAttributeOperationGet ? mAttributes : mConfig.SupportedAttributes;
    return EFI_SUCCESS;
  case EfiPciIoAttributeOperationSet:
  case EfiPciIoAttributeOperationEnable:
  case EfiPciIoAttributeOperationDisable:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  // Applies to Disable as well, so turning off an unsupported attribute is refused even when it is
  // not set.
  if ((Attributes & ~mConfig.SupportedAttributes) != 0) return EFI_UNSUPPORTED;
  if (Operation == EfiPciIoAttributeOperationSet) mAttributes = Attributes;
  if (Operation == EfiPciIoAttributeOperationEnable) mAttributes |= Attributes;
  if (Operation == EfiPciIoAttributeOperationDisable) mAttributes &= ~Attributes;
  uint16_t Command = uint16_t(mSpace[PCI_COMMAND_OFFSET] | (mSpace[PCI_COMMAND_OFFSET + 1] << 8));
  // Rebuilds the three mirrored bits from mAttributes and keeps the other command bits. Set with
  // bus master alone turns a command of 0x0103 into 0x0104.
  Command &= uint16_t(~(EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE | EFI_PCI_COMMAND_BUS_MASTER));
  if (mAttributes & EFI_PCI_IO_ATTRIBUTE_IO) Command |= EFI_PCI_COMMAND_IO_SPACE;
  if (mAttributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) Command |= EFI_PCI_COMMAND_MEMORY_SPACE;
  if (mAttributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) Command |= EFI_PCI_COMMAND_BUS_MASTER;
  PutLe(&mSpace[PCI_COMMAND_OFFSET], Command, 2);
  return EFI_SUCCESS;
}

EFI_STATUS PciFunction::BarIo(bool Io, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINTN Count,
                              VOID *Buffer, bool Write) {
  ACCESS_SHAPE Shape{};
  if (Buffer == nullptr || !ShapeOf(Width, Shape)) return EFI_INVALID_PARAMETER;
  if (BarIndex >= mConfig.Bars.size()) return EFI_UNSUPPORTED;
  const PciBarConfig &Bar = mConfig.Bars[BarIndex];
  if (Bar.Size == 0 || Bar.Io != Io) return EFI_UNSUPPORTED;
  UINT64 Span = Shape.OffsetAdvances ? UINT64(Count) * Shape.Bytes : (Count == 0 ? 0 : Shape.Bytes);
  if (Offset > Bar.Size || Span > Bar.Size - Offset) return EFI_UNSUPPORTED;
  // Tested after the arguments and range, so those errors are reported the same way with or
  // without a device model.
  if (!mConfig.BarAccess) return EFI_UNSUPPORTED;
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  // Makes one BarAccess call per element, in order. A failure ends the loop, but elements already
  // handled are not undone.
  for (UINTN I = 0; I < Count; ++I) {
    EFI_STATUS Status = mConfig.BarAccess(BarIndex, Offset + (Shape.OffsetAdvances ? I * Shape.Bytes : 0), Shape.Bytes,
                                          Bytes + (Shape.BufferAdvances ? I * Shape.Bytes : 0), Write);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

} // namespace qv::host
