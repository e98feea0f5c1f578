// The HOB list a PEI phase would hand to DXE: the PHIT first, the system memory it lives in, the
// CPU's address widths, and the end marker.
#include <cstring>

#include "runtime/PlatformState.h"
#include "uefi/Hob.h"

namespace qv::host {
namespace {

template <class Hob> Hob *Emit(uint8_t *&Cursor, uint16_t Type) {
  static_assert(sizeof(Hob) % 8 == 0, "HOBs keep 8-byte alignment");
  auto *Result = reinterpret_cast<Hob *>(Cursor);
  std::memset(Result, 0, sizeof(Hob));
  Result->Header.HobType = Type;
  Result->Header.HobLength = sizeof(Hob);
  Cursor += sizeof(Hob);
  return Result;
}

} // namespace

void BuildHobList(uint8_t *Memory, size_t Size) {
  const auto Bottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Memory);
  uint8_t *Cursor = Memory;
  auto *Handoff = Emit<EFI_HOB_HANDOFF_INFO_TABLE>(Cursor, EFI_HOB_TYPE_HANDOFF);
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;

  auto *Resource = Emit<EFI_HOB_RESOURCE_DESCRIPTOR>(Cursor, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Resource->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Resource->ResourceAttribute =
      EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED | EFI_RESOURCE_ATTRIBUTE_TESTED |
      EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
      EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
  Resource->PhysicalStart = Bottom;
  Resource->ResourceLength = Size;

  auto *Cpu = Emit<EFI_HOB_CPU>(Cursor, EFI_HOB_TYPE_CPU);
  Cpu->SizeOfMemorySpace = 48;
  Cpu->SizeOfIoSpace = 16;

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Cursor += sizeof(EFI_HOB_GENERIC_HEADER);

  Handoff->EfiMemoryBottom = Bottom;
  Handoff->EfiMemoryTop = Bottom + Size;
  Handoff->EfiFreeMemoryBottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor);
  Handoff->EfiFreeMemoryTop = Bottom + Size;
  Handoff->EfiEndOfHobList = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(End);
}

} // namespace qv::host
