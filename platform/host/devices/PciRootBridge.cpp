/*
 * Publishes a PCI root bridge to UEFI callers through a C-style protocol table and routes
 * configuration cycles to the attached functions. Create copies the table into an INSTANCE, links
 * it to its owner and installs it with the device path on a new handle. PciRead and PciWrite
 * recover the owner from the protocol pointer and meet in Config, which decodes the address, looks
 * up the function with Find and forwards the access. Buffer calls go to boot services, mapping is
 * one to one, and polling, memory and I/O access and CopyMem are refused.
 */
#include "devices/PciRootBridge.h"

#include <cstring>

#include "devices/DevicePathNodes.h"

namespace qv::host {

// Protocol must stay the first member: Instance() casts the protocol pointer that callers hand
// back straight to INSTANCE, which works only while both share one address.
struct PciRootBridge::INSTANCE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
  PciRootBridge *Owner;
  EFI_BOOT_SERVICES *Bs;
};

namespace {

PciRootBridge::INSTANCE &Instance(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  return *reinterpret_cast<PciRootBridge::INSTANCE *>(This);
}

// GetAttributes reports this mask as both supported and current, and SetAttributes tests requests
// against it, so the two calls stay consistent.
constexpr UINT64 kSupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                        EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// Fills both the memory and the I/O poll slots of kTemplate. The null check comes first, so a
// missing Result is reported as a bad parameter and not as an unsupported call.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                  UINT64, UINT64, UINT64, UINT64 *Result) {
  return Result == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Memory and I/O cycles reach devices through their own PCI I/O; nothing decodes them here.
EFI_STATUS EFIAPI AccessUnsupported(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64,
                                    UINTN, VOID *Buffer) {
  return Buffer == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, VOID *Buffer) {
  return Instance(This).Owner->Config(Width, Address, Count, Buffer, false);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID *Buffer) {
  return Instance(This).Owner->Config(Width, Address, Count, Buffer, true);
}

EFI_STATUS EFIAPI CopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64,
                          UINTN) {
  return EFI_UNSUPPORTED;
}

// Device addresses equal host addresses, so no bounce buffer is needed. NumberOfBytes is left as
// the caller set it, which means the whole range is mapped. Mapping gets the host address merely
// as a non-null token, which is what Unmap checks for.
EFI_STATUS EFIAPI Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                      VOID *HostAddress, UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  if (Operation >= EfiPciOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr)
    return EFI_INVALID_PARAMETER;
  *DeviceAddress = EFI_PHYSICAL_ADDRESS(reinterpret_cast<uintptr_t>(HostAddress));
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID *Mapping) {
  return Mapping == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The allocation type and the attributes are ignored; pages come from anywhere. Only the two data
// memory types are accepted, and *HostAddress is written only on success.
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, VOID **HostAddress, UINT64) {
  if (HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = Instance(This).Bs->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Address);
  if (EFI_ERROR(Status)) return Status;
  *HostAddress = reinterpret_cast<VOID *>(uintptr_t(Address));
  return EFI_SUCCESS;
}

// Hands the pages back to the same boot services that AllocateBuffer took them from, so Pages must
// match the count allocated there.
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  if (HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  return Instance(This).Bs->FreePages(EFI_PHYSICAL_ADDRESS(reinterpret_cast<uintptr_t>(HostAddress)), Pages);
}

EFI_STATUS EFIAPI Flush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  // Either pointer may be null when the caller wants just one of the values; both null leaves
  // nothing to report.
  if (Supports == nullptr && Attributes == nullptr) return EFI_INVALID_PARAMETER;
  if (Supports != nullptr) *Supports = kSupportedAttributes;
  if (Attributes != nullptr) *Attributes = kSupportedAttributes;
  return EFI_SUCCESS;
}

// Nothing is stored: a request within the mask succeeds without effect, and a single bit outside
// it fails the whole request.
EFI_STATUS EFIAPI SetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 Attributes, UINT64 *, UINT64 *) {
  return (Attributes & ~kSupportedAttributes) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Bus 0 only, as one QWORD bus-number descriptor and the end tag.
#pragma pack(push, 1)
struct BUS_RESOURCES {
  UINT8 Tag = 0x8A;
  // Counts the bytes after this field up to the end tag: three single bytes and five QWORDs, 3 +
  // 40 = 43 = 0x2B. The packing matters, since padding after Tag would break this layout.
  UINT16 Length = 0x2B;
  UINT8 ResourceType = 2;
  UINT8 GeneralFlags = 0;
  UINT8 TypeFlags = 0;
  UINT64 Granularity = 0;
  UINT64 Minimum = 0;
  UINT64 Maximum = 0;
  UINT64 TranslationOffset = 0;
  UINT64 AddressLength = 1;
  // In ACPI resource data a zero checksum byte after the end tag counts as valid, so no sum is
  // computed.
  UINT8 EndTag[2] = {0x79, 0x00};
};
#pragma pack(pop)
const BUS_RESOURCES kBusResources{};

EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  // The caller receives a pointer to the one constant table shared by all bridges, so it must
  // neither modify nor free it.
  if (Resources == nullptr) return EFI_INVALID_PARAMETER;
  *Resources = const_cast<BUS_RESOURCES *>(&kBusResources);
  return EFI_SUCCESS;
}

constexpr EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL kTemplate = {nullptr,
                                                       PollUnsupported,
                                                       PollUnsupported,
                                                       {AccessUnsupported, AccessUnsupported},
                                                       {AccessUnsupported, AccessUnsupported},
                                                       {PciRead, PciWrite},
                                                       CopyMem,
                                                       Map,
                                                       Unmap,
                                                       AllocateBuffer,
                                                       FreeBuffer,
                                                       Flush,
                                                       GetAttributes,
                                                       SetAttributes,
                                                       Configuration,
                                                       0};

} // namespace

EFI_STATUS PciRootBridge::Create(EFI_BOOT_SERVICES *Bs, std::unique_ptr<PciRootBridge> &Out) {
  if (Bs == nullptr) return EFI_INVALID_PARAMETER;
  std::unique_ptr<PciRootBridge> B(new PciRootBridge());
  // INSTANCE keeps the raw address of the bridge. Moving the unique_ptr into Out later moves only
  // the pointer, so Owner and the installed interface addresses stay valid.
  B->mInstance = std::make_unique<INSTANCE>(INSTANCE{kTemplate, B.get(), Bs});
  B->mDevicePath = PciRootDevicePath();
  EFI_STATUS Status =
      Bs->InstallMultipleProtocolInterfaces(&B->mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, B->mDevicePath.data(),
                                            &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::Guid, &B->mInstance->Protocol, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // The handle exists only once the install has created it, so ParentHandle cannot be filled in
  // earlier.
  B->mInstance->Protocol.ParentHandle = B->mHandle;
  Out = std::move(B);
  return EFI_SUCCESS;
}

PciRootBridge::~PciRootBridge() = default;

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *PciRootBridge::RootBridgeIo() { return &mInstance->Protocol; }

// Returns the first attached match, so if two functions share a device and function number, the
// one attached later is never reached.
PciFunction *PciRootBridge::Find(uint8_t Device, uint8_t Function) const {
  for (PciFunction *F : mFunctions) {
    if (F->Config().Device == Device && F->Config().Function == Function) return F;
  }
  return nullptr;
}

EFI_STATUS PciRootBridge::Config(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer,
                                 bool Write) {
  size_t Bytes = PciWidthBytes(Width);
  if (Buffer == nullptr || Bytes == 0) return EFI_INVALID_PARAMETER;
  uint32_t Extended = uint32_t(Address >> 32);
  // The low half holds register, function, device and bus from the lowest byte up: 0x00020110 is
  // bus 0, device 2, function 1, register 0x10. A nonzero upper half replaces the register byte.
  uint32_t Register = Extended != 0 ? Extended : uint32_t(Address & 0xFF);
  uint8_t Function = uint8_t((Address >> 8) & 0xFF);
  uint8_t Device = uint8_t((Address >> 16) & 0xFF);
  uint8_t Bus = uint8_t((Address >> 24) & 0xFF);
  if (Bus != 0 || Device > 31 || Function > 7 || Register >= 0x100) return EFI_INVALID_PARAMETER;
  PciFunction *F = Find(Device, Function);
  if (F == nullptr) {
    // Fill widths use a buffer of one element however large Count is, so only Bytes may be
    // written; other widths fill Count elements. Writes to an absent function are dropped and
    // still succeed.
    bool Fill = Width >= EfiPciWidthFillUint8;
    if (!Write) std::memset(Buffer, 0xFF, Fill ? Bytes : Bytes * Count);
    return EFI_SUCCESS;
  }
  // The cast relies on both width enumerations numbering their values alike.
  auto PciWidth = static_cast<EFI_PCI_IO_PROTOCOL_WIDTH>(Width);
  EFI_STATUS Status =
      Write ? F->ConfigWrite(PciWidth, Register, Count, Buffer) : F->ConfigRead(PciWidth, Register, Count, Buffer);
  // A function's EFI_UNSUPPORTED is turned into the error this protocol documents for a bad range;
  // other results pass through.
  return Status == EFI_UNSUPPORTED ? EFI_INVALID_PARAMETER : Status;
}

} // namespace qv::host
