// The DXE services table. The emulated platform has no GCD of its own: the maps describe a small
// plausible PC (low memory, 2 GiB of RAM, PCIe, APICs and the flash part) and the services that would
// change them are unsupported. The dispatcher has no firmware volumes, so there is never more to
// dispatch.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/Crc32.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"
#include "uefi/DxeServices.h"

namespace qv::host {
namespace {

constexpr uint64_t kSystemMemoryCapabilities =
    EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RP | EFI_MEMORY_WP | EFI_MEMORY_XP;
constexpr uint64_t kMmioCapabilities = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
constexpr uint64_t kAddressSpaceEnd = 1ull << 48; // the CPU HOB's memory space width

struct MemoryRange {
  uint64_t Base, Length;
  EFI_GCD_MEMORY_TYPE Type;
  uint64_t Capabilities, Attributes;
};

// Ascending and disjoint; the gaps between them are reported as non-existent.
const MemoryRange kMemoryRanges[] = {
    {0x00000000, 0x000A0000, EfiGcdMemoryTypeSystemMemory, kSystemMemoryCapabilities, EFI_MEMORY_WB},
    {0x000A0000, 0x00060000, EfiGcdMemoryTypeReserved, EFI_MEMORY_UC, EFI_MEMORY_UC},
    {0x00100000, 0x7FF00000, EfiGcdMemoryTypeSystemMemory, kSystemMemoryCapabilities, EFI_MEMORY_WB},
    {0xE0000000, 0x10000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCapabilities, EFI_MEMORY_UC}, // PCIe ECAM
    {0xFEC00000, 0x00001000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCapabilities, EFI_MEMORY_UC}, // I/O APIC
    {0xFEE00000, 0x00100000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCapabilities, EFI_MEMORY_UC}, // local APIC
    {0xFF000000, 0x01000000, EfiGcdMemoryTypeMemoryMappedIo, kMmioCapabilities, EFI_MEMORY_UC}, // flash
};

struct IoRange {
  uint64_t Base, Length;
  EFI_GCD_IO_TYPE Type;
};

const IoRange kIoRanges[] = {
    {0x0000, 0x0CF8, EfiGcdIoTypeIo},
    {0x0CF8, 0x0008, EfiGcdIoTypeReserved}, // PCI configuration mechanism #1
    {0x0D00, 0xF300, EfiGcdIoTypeIo},
};

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> MemorySpaceMap() {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map;
  uint64_t Next = 0;
  for (const MemoryRange &Range : kMemoryRanges) {
    if (Range.Base > Next)
      Map.push_back({Next, Range.Base - Next, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr});
    Map.push_back({Range.Base, Range.Length, Range.Capabilities, Range.Attributes, Range.Type, nullptr, nullptr});
    Next = Range.Base + Range.Length;
  }
  Map.push_back({Next, kAddressSpaceEnd - Next, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr});
  return Map;
}

std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> IoSpaceMap() {
  std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> Map;
  uint64_t Next = 0;
  for (const IoRange &Range : kIoRanges) {
    if (Range.Base > Next) Map.push_back({Next, Range.Base - Next, EfiGcdIoTypeNonExistent, nullptr, nullptr});
    Map.push_back({Range.Base, Range.Length, Range.Type, nullptr, nullptr});
    Next = Range.Base + Range.Length;
  }
  return Map;
}

// The caller frees the map with FreePool, so it comes from the boot's pool when the core gave us its
// boot services. Without them (tests of this layer alone) it is malloc memory the caller must free().
template <class T> EFI_STATUS HandOut(const std::vector<T> &Map, UINTN *Count, T **Out) {
  const size_t Bytes = Map.size() * sizeof(T);
  VOID *Buffer = nullptr;
  EFI_BOOT_SERVICES *BootServices = BoundPlatform().BootServices;
  if (BootServices != nullptr) {
    if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Bytes, &Buffer))) return EFI_OUT_OF_RESOURCES;
  } else {
    Buffer = std::malloc(Bytes);
  }
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Buffer, Map.data(), Bytes);
  *Count = Map.size();
  *Out = static_cast<T *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemorySpaceMapShim(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) {
  if (NumberOfDescriptors == nullptr || Map == nullptr) return EFI_INVALID_PARAMETER;
  return HandOut(MemorySpaceMap(), NumberOfDescriptors, Map);
}

EFI_STATUS EFIAPI GetIoSpaceMapShim(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **Map) {
  if (NumberOfDescriptors == nullptr || Map == nullptr) return EFI_INVALID_PARAMETER;
  return HandOut(IoSpaceMap(), NumberOfDescriptors, Map);
}

EFI_STATUS EFIAPI AddMemorySpaceShim(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateMemorySpaceShim(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                          EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RangeShim(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RangeValueShim(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetMemorySpaceDescriptorShim(EFI_PHYSICAL_ADDRESS, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AddIoSpaceShim(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateIoSpaceShim(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                      EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetIoSpaceDescriptorShim(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DispatchShim() { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI FileShim(EFI_HANDLE, const EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI ProcessFirmwareVolumeShim(const VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

DXE_SERVICES MakeDxeServices() {
  DXE_SERVICES Table{};
  Table.Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof(DXE_SERVICES), 0, 0};
  Table.AddMemorySpace = AddMemorySpaceShim;
  Table.AllocateMemorySpace = AllocateMemorySpaceShim;
  Table.FreeMemorySpace = RangeShim;
  Table.RemoveMemorySpace = RangeShim;
  Table.GetMemorySpaceDescriptor = GetMemorySpaceDescriptorShim;
  Table.SetMemorySpaceAttributes = RangeValueShim;
  Table.GetMemorySpaceMap = GetMemorySpaceMapShim;
  Table.AddIoSpace = AddIoSpaceShim;
  Table.AllocateIoSpace = AllocateIoSpaceShim;
  Table.FreeIoSpace = RangeShim;
  Table.RemoveIoSpace = RangeShim;
  Table.GetIoSpaceDescriptor = GetIoSpaceDescriptorShim;
  Table.GetIoSpaceMap = GetIoSpaceMapShim;
  Table.Dispatch = DispatchShim;
  Table.Schedule = FileShim;
  Table.Trust = FileShim;
  Table.ProcessFirmwareVolume = ProcessFirmwareVolumeShim;
  Table.SetMemorySpaceCapabilities = RangeValueShim;
  SetTableHeaderCrc(Table.Hdr);
  return Table;
}

} // namespace

// Rebuilt on every call (once per boot), so a driver that patched the table last boot leaves no trace.
VOID *PlatformDxeServices() {
  static DXE_SERVICES Table;
  Table = MakeDxeServices();
  return &Table;
}

} // namespace qv::host
