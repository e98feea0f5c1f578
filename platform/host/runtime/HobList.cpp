// The HOB list a PEI phase would hand to DXE: the PHIT first, the system memory it lives in, the
// CPU's address widths, the memory-type bins when there are any, and the end marker.
#include <cstring>

#include "bootlib/MemoryTypeInformation.h"

#include "runtime/PlatformState.h"
#include "uefi/Hob.h"

namespace qv::host {
namespace {

// Zeroes one fixed-size HOB at Cursor, fills its header and moves Cursor past it, so consecutive
// calls lay the list out without gaps. The caller provides room for the whole list.
template <class Hob> Hob *Emit(uint8_t *&Cursor, uint16_t Type) {
  static_assert(sizeof(Hob) % 8 == 0, "HOBs keep 8-byte alignment");
  auto *Result = reinterpret_cast<Hob *>(Cursor);
  std::memset(Result, 0, sizeof(Hob));
  Result->Header.HobType = Type;
  Result->Header.HobLength = sizeof(Hob);
  Cursor += sizeof(Hob);
  return Result;
}

// An earlier boot's bins are read up to the end entry, and at most this many; PEI would not hand on
// more types than there are.
constexpr size_t kMaxBins = EfiMaxMemoryType;

// The entries and the end entry, as the firmware reads them.
void PutBins(uint8_t *At, const std::vector<MemoryTypePages> &Bins) {
  // Entries are copied bytewise, so At needs no particular alignment.
  for (const MemoryTypePages &Bin : Bins) {
    QV_MEMORY_TYPE_INFORMATION Entry{Bin.Type, Bin.Pages};
    std::memcpy(At, &Entry, sizeof(Entry));
    At += sizeof(Entry);
  }
  // The type EfiMaxMemoryType marks the end, and StoredBins stops at the same mark.
  QV_MEMORY_TYPE_INFORMATION End{EfiMaxMemoryType, 0};
  std::memcpy(At, &End, sizeof(End));
}

// Counts the end entry too: three bins take the space of four entries, and no bins still take one.
size_t BinBytes(const std::vector<MemoryTypePages> &Bins) {
  return (Bins.size() + 1) * sizeof(QV_MEMORY_TYPE_INFORMATION);
}

// Does by hand what Emit does for fixed sizes, because this HOB's length depends on the number of
// bins that follow its header.
void EmitBins(uint8_t *&Cursor, const std::vector<MemoryTypePages> &Bins) {
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
  std::memset(Hob, 0, sizeof(*Hob));
  Hob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // HobLength has 16 bits; BuildHobList's limit on the number of bins keeps the sum within them.
  Hob->Header.HobLength = static_cast<uint16_t>(sizeof(EFI_HOB_GUID_TYPE) + BinBytes(Bins));
  Hob->Name = gQvMemoryTypeInformationGuid;
  PutBins(Cursor + sizeof(EFI_HOB_GUID_TYPE), Bins);
  Cursor += Hob->Header.HobLength;
}

// Decodes the bins saved in the variable store. A missing variable and one without a usable entry
// both give nullopt.
std::optional<std::vector<MemoryTypePages>> StoredBins(const VariableStore &Store) {
  const Variable *Stored = Store.Find(QV_MEMORY_TYPE_INFORMATION_NAME, gQvMemoryTypeInformationGuid);
  if (Stored == nullptr) return std::nullopt;
  std::vector<MemoryTypePages> Bins;
  // The bound asks for a whole entry, so leftover bytes at the end of the data are ignored.
  for (size_t At = 0; At + sizeof(QV_MEMORY_TYPE_INFORMATION) <= Stored->Data.size() && Bins.size() < kMaxBins;
       At += sizeof(QV_MEMORY_TYPE_INFORMATION)) {
    QV_MEMORY_TYPE_INFORMATION Entry;
    std::memcpy(&Entry, Stored->Data.data() + At, sizeof(Entry));
    if (Entry.Type == EfiMaxMemoryType) break;
    Bins.push_back({Entry.Type, Entry.NumberOfPages});
  }
  // Data that is too short or starts with the end entry counts as absent, which lets the machine's
  // own bins apply.
  if (Bins.empty()) return std::nullopt;
  return Bins;
}

} // namespace

// Bins saved in the store win over the machine's; the result is nullopt when neither has them.
std::optional<std::vector<MemoryTypePages>> MemoryTypeBinsForBoot(const VariableStore &Store, const Machine &Machine) {
  if (auto Stored = StoredBins(Store)) return Stored;
  return Machine.MemoryTypeBins;
}

// Uses the same entry layout as the HOB but without a HOB header. Returns null when the allocation
// fails.
std::unique_ptr<uint8_t, FreeDeleter> BuildMemoryTypeUseTable(const std::vector<MemoryTypePages> &Use) {
  auto Table = AllocateHostPages(BinBytes(Use));
  if (Table) PutBins(Table.get(), Use);
  return Table;
}

// Lays the list out from the start of Memory. The handoff HOB must come first, but its addresses
// are filled in last, once the end of the list is known.
void BuildHobList(uint8_t *Memory, size_t Size, const std::vector<MemoryTypePages> *Bins) {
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
  // The one memory resource reported is the buffer that holds this list.
  Resource->PhysicalStart = Bottom;
  Resource->ResourceLength = Size;

  auto *Cpu = Emit<EFI_HOB_CPU>(Cursor, EFI_HOB_TYPE_CPU);
  // Widths in bits: 48 covers 256 TiB of memory and 16 covers 64 KiB of I/O ports.
  Cpu->SizeOfMemorySpace = 48;
  Cpu->SizeOfIoSpace = 16;

  // Too many bins drop the whole HOB instead of cutting the list short. StoredBins stops at the
  // limit itself, so this matters for bins from the machine.
  if (Bins != nullptr && Bins->size() <= kMaxBins) EmitBins(Cursor, *Bins);

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Cursor += sizeof(EFI_HOB_GENERIC_HEADER);

  Handoff->EfiMemoryBottom = Bottom;
  Handoff->EfiMemoryTop = Bottom + Size;
  // Free memory starts just past the end marker, whereas EfiEndOfHobList points at the marker
  // itself.
  Handoff->EfiFreeMemoryBottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor);
  Handoff->EfiFreeMemoryTop = Bottom + Size;
  Handoff->EfiEndOfHobList = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(End);
}

} // namespace qv::host
