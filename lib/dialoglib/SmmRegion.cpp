#include "dialoglib/SmmRegion.h"

#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

// Bit 0 of a taken descriptor's attribute says it is held; the bits above 32 say how many bytes.
constexpr UINT64 SMM_REGION_HELD = 1;
constexpr UINT32 SMM_REGION_ATTRIBUTE_SIZE_SHIFT = 32;

// The table as its header describes it; null when there is none, or when its stride is shorter than a
// descriptor (the entries would overlap, so it cannot be walked).
EFI_PI_SMM_COMMUNICATION_REGION_TABLE *FindRegionTable() {
  VOID *Table = nullptr;
  if (GetConfigurationTable(&gEfiPiSmmCommunicationRegionTableGuid, &Table) != EFI_SUCCESS) return nullptr;
  auto *Region = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(Table);
  if (Region == nullptr || Region->DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return nullptr;
  return Region;
}

// Entries are DescriptorSize apart, which a later table version may make larger than the descriptor.
EFI_MEMORY_DESCRIPTOR *DescriptorAt(EFI_PI_SMM_COMMUNICATION_REGION_TABLE *Table, UINT32 Index) {
  UINT8 *Entries = reinterpret_cast<UINT8 *>(Table) + offsetof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE, Entry);
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Entries + UINTN(Index) * Table->DescriptorSize);
}

// Pages are compared, not bytes: NumberOfPages * 4096 can overflow for a descriptor that claims a lot.
// Descriptor 0 is left to the platform's own users of the table.
EFI_MEMORY_DESCRIPTOR *FindFreeDescriptor(EFI_PI_SMM_COMMUNICATION_REGION_TABLE *Table, UINTN Size) {
  const UINT64 PagesNeeded = EFI_SIZE_TO_PAGES(Size);
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; ++Index) {
    EFI_MEMORY_DESCRIPTOR *Entry = DescriptorAt(Table, Index);
    if (Entry->Type == EfiConventionalMemory && Entry->NumberOfPages >= PagesNeeded) return Entry;
  }
  return nullptr;
}

VOID *DescriptorMemory(const EFI_MEMORY_DESCRIPTOR *Entry) {
  return reinterpret_cast<VOID *>(static_cast<UINTN>(Entry->PhysicalStart));
}

} // namespace

EFI_STATUS SmmRegionBuffers::Take(UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || Size == 0 || Size > MAX_UINT32) return EFI_INVALID_PARAMETER;
  if (mCount == SMM_REGION_MAX_BUFFERS) return EFI_OUT_OF_RESOURCES;
  EFI_PI_SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_MEMORY_DESCRIPTOR *Entry = FindFreeDescriptor(Table, Size);
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;

  Entry->Type = EfiReservedMemoryType;
  Entry->Attribute = (UINT64(Size) << SMM_REGION_ATTRIBUTE_SIZE_SHIFT) | SMM_REGION_HELD;
  ZeroMem(DescriptorMemory(Entry), Size);
  mTaken[mCount++] = {Entry, Size};
  *Buffer = DescriptorMemory(Entry);
  return EFI_SUCCESS;
}

// The size zeroed is the one recorded at Take, so a handler that rewrote the attribute cannot make a
// copy of a secret outlive the call.
VOID SmmRegionBuffers::Release() {
  for (UINTN Index = 0; Index < mCount; ++Index) {
    SecureZeroMem(DescriptorMemory(mTaken[Index].Descriptor), mTaken[Index].Size);
    mTaken[Index].Descriptor->Attribute = 0;
    mTaken[Index] = {};
  }
  mCount = 0;
}
