// The PI SMM communication region table: one conventional-memory range callers may use as
// Communicate buffers.
#include "runtime/PlatformState.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {

void BuildSmmRegionTable(uint8_t *Table, const uint8_t *Region, size_t RegionSize) {
  auto *Header = reinterpret_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
  Header->Version = EFI_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION;
  Header->NumberOfEntries = 1;
  Header->DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  Header->Reserved = 0;
  EFI_MEMORY_DESCRIPTOR &Entry = Header->Entry[0];
  Entry.Type = EfiConventionalMemory;
  Entry.PhysicalStart = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Region);
  Entry.VirtualStart = 0;
  Entry.NumberOfPages = EFI_SIZE_TO_PAGES(RegionSize);
  Entry.Attribute = EFI_MEMORY_WB;
}

} // namespace qv::host
