// Binding of the platform tables to one boot's store and machine.
#include "runtime/Platform.h"

#include <cstdlib>
#include <cstring>

#include "runtime/PlatformState.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {

// free matches the aligned_alloc in AllocateHostPages.
void FreeDeleter::operator()(void *Pointer) const { std::free(Pointer); }

// The single state shared by the functions here, created on first use.
PlatformState &BoundPlatform() {
  static PlatformState State;
  return State;
}

std::unique_ptr<uint8_t, FreeDeleter> AllocateHostPages(size_t Bytes) {
  // The size is rounded up because aligned_alloc may require a multiple of the alignment: with 4
  // KiB pages, 5000 bytes become 8192. Only the requested bytes are zeroed.
  auto *Memory = static_cast<uint8_t *>(std::aligned_alloc(EFI_PAGE_SIZE, ALIGN_VALUE(Bytes, EFI_PAGE_SIZE)));
  if (Memory != nullptr) std::memset(Memory, 0, Bytes);
  return std::unique_ptr<uint8_t, FreeDeleter>(Memory);
}

// Keeps the addresses of Store and Machine, so both must outlive the binding.
void BindPlatform(VariableStore &Store, Machine &Machine) {
  PlatformState &State = BoundPlatform();
  State.Store = &Store;
  State.Hardware = &Machine;
  // A machine may have no region table at all (Count 0), as OVMF has none.
  uint32_t Count = Machine.SmmRegionDescriptors;
  // With no descriptors the table pointer stays null after a fresh bind, and
  // PlatformSmmRegionTable returns null.
  if (Count != 0) {
    State.SmmRegion = AllocateHostPages(Count * kSmmRegionDescriptorSize);
    State.SmmRegionTable =
        AllocateHostPages(sizeof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE) + Count * sizeof(EFI_MEMORY_DESCRIPTOR));
    BuildSmmRegionTable(State.SmmRegionTable.get(), State.SmmRegion.get(), Count);
  }
  State.HobMemory = AllocateHostPages(kHobMemorySize);
  auto Bins = MemoryTypeBinsForBoot(Store, Machine);
  // The bins are copied into the HOB memory, so the local Bins may go away afterwards.
  BuildHobList(State.HobMemory.get(), kHobMemorySize, Bins ? &*Bins : nullptr);
  if (Machine.MemoryTypeUse) State.MemoryTypeUse = BuildMemoryTypeUseTable(*Machine.MemoryTypeUse);
}

// Replacing the state frees its pages, so table pointers handed out earlier become invalid.
void UnbindPlatform() { BoundPlatform() = PlatformState{}; }

void PlatformSetBootServices(EFI_BOOT_SERVICES *BootServices) { BoundPlatform().BootServices = BootServices; }

void PlatformEnterRuntime() {
  PlatformState &State = BoundPlatform();
  // Does nothing to a store when none is bound.
  if (State.Store != nullptr) State.Store->AtRuntime = true;
  // Stops later calls from reaching boot services that have ended.
  State.BootServices = nullptr;
}

VOID *PlatformSmmRegionTable() { return BoundPlatform().SmmRegionTable.get(); }

VOID *PlatformHobList() { return BoundPlatform().HobMemory.get(); }

VOID *PlatformMemoryTypeUse() { return BoundPlatform().MemoryTypeUse.get(); }

} // namespace qv::host
