// What BindPlatform holds for one boot, shared by the files that implement Platform.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "machine/Machine.h"
#include "runtime/VariableStore.h"
#include "uefi/SystemTable.h"

namespace qv::host {

struct FreeDeleter {
  void operator()(void *Pointer) const;
};

struct PlatformState {
  VariableStore *Store = nullptr;
  Machine *Hardware = nullptr;
  EFI_BOOT_SERVICES *BootServices = nullptr;
  // Memory handed to the firmware for this boot, page aligned as firmware memory would be.
  std::unique_ptr<uint8_t, FreeDeleter> SmmRegion;
  std::unique_ptr<uint8_t, FreeDeleter> SmmRegionTable;
  std::unique_ptr<uint8_t, FreeDeleter> HobMemory;
  std::unique_ptr<uint8_t, FreeDeleter> MemoryTypeUse;
};

PlatformState &BoundPlatform();

// Page-aligned, zeroed host memory standing in for firmware-allocated memory.
std::unique_ptr<uint8_t, FreeDeleter> AllocateHostPages(size_t Bytes);

// Each descriptor of the SMM communication region table covers this much; a caller takes a whole
// descriptor per buffer.
constexpr size_t kSmmRegionDescriptorSize = 16 * 1024;
constexpr size_t kHobMemorySize = 64 * 1024;

// Builds the region table into Table (16 bytes + Count descriptors): Count conventional-memory
// descriptors of kSmmRegionDescriptorSize each, one after the other from Region.
void BuildSmmRegionTable(uint8_t *Table, const uint8_t *Region, uint32_t Count);
// Builds a HOB list at the bottom of Memory, which the PHIT describes as the handoff memory; with
// Bins, a memory-type-information GUID HOB of them and their end entry follows the CPU HOB.
void BuildHobList(uint8_t *Memory, size_t Size, const std::vector<MemoryTypePages> *Bins = nullptr);
// The bins PEI hands on: the store's "MemoryTypeInformation" as an earlier boot left it (whole
// entries up to the end entry), else the machine's. Nothing when neither has any.
std::optional<std::vector<MemoryTypePages>> MemoryTypeBinsForBoot(const VariableStore &Store, const Machine &Machine);
// The current-use table: Use and the end entry, in host pages.
std::unique_ptr<uint8_t, FreeDeleter> BuildMemoryTypeUseTable(const std::vector<MemoryTypePages> &Use);

} // namespace qv::host
