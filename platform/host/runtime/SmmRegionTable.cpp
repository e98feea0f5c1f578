// The PI SMM communication region table: conventional-memory ranges callers take as Communicate
// buffers, one descriptor per buffer.
#include "runtime/PlatformState.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {

void BuildSmmRegionTable(uint8_t *Table, const uint8_t *Region, uint32_t Count) {
  auto *Header = reinterpret_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
  Header->Version = EFI_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION;
  Header->NumberOfEntries = Count;
  Header->DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  Header->Reserved = 0;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    EFI_MEMORY_DESCRIPTOR &Entry = Header->Entry[Index];
    Entry.Type = EfiConventionalMemory;
    Entry.PhysicalStart = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Region + Index * kSmmRegionDescriptorSize);
    Entry.VirtualStart = 0;
    Entry.NumberOfPages = EFI_SIZE_TO_PAGES(kSmmRegionDescriptorSize);
    // Callers mark a taken descriptor in its attribute (size << 32 | 1), so it starts clear.
    Entry.Attribute = 0;
  }
}

} // namespace qv::host
