// Before a boot option starts, the memory-type bins for the next boot grow to what this boot used,
// so that the next boot's runtime and ACPI regions land where the OS saw them last (an S4 resume
// needs a stable memory map).
#include "bootlib/MemoryTypeInformation.h"

#include "bootlib/BootLaunchSteps.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/Hob.h"

namespace {

// HOBs walked at most; a list without its end marker counts as ending there.
constexpr UINTN MAX_HOBS = 4096;
// Entries of the current-use table looked at, at most (one per memory type and the end entry).
constexpr UINTN MAX_CURRENT_ENTRIES = EfiMaxMemoryType + 1;

const EFI_HOB_GENERIC_HEADER *HobListStart() {
  VOID *Table = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gEfiHobListGuid, &Table))) return nullptr;
  return static_cast<const EFI_HOB_GENERIC_HEADER *>(Table);
}

BOOLEAN IsSkippedBootMode(const EFI_HOB_GENERIC_HEADER *List) {
  if (List->HobType != EFI_HOB_TYPE_HANDOFF || List->HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) return FALSE;
  return reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List)->BootMode == QV_MEMORY_TYPE_SKIP_BOOT_MODE;
}

// The data of the first GUID HOB named Guid, and its size in bytes.
const VOID *FindGuidHob(const EFI_HOB_GENERIC_HEADER *List, const EFI_GUID &Guid, UINTN *Size) {
  const UINT8 *Cursor = reinterpret_cast<const UINT8 *>(List);
  for (UINTN Walked = 0; Walked < MAX_HOBS; ++Walked) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name == Guid) {
      *Size = Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return Cursor + sizeof(EFI_HOB_GUID_TYPE);
    }
    Cursor += Hob->HobLength;
  }
  return nullptr;
}

const QV_MEMORY_TYPE_INFORMATION *FindCurrentUse(UINT32 Type, const QV_MEMORY_TYPE_INFORMATION *Current,
                                                 UINTN CurrentCount) {
  for (UINTN Index = 0; Index < CurrentCount && Current[Index].Type != EfiMaxMemoryType; ++Index) {
    if (Current[Index].Type == Type) return &Current[Index];
  }
  return nullptr;
}

UINT32 NextBinSize(UINT32 Previous, UINT32 Used) {
  UINT64 Next = Previous;
  if ((UINT64)Used > (UINT64)Previous + Previous / 2) Next = (UINT64)Used + Used / 4;
  if (Next > 0 && Next < 4) Next = 4;
  return Next > 0xFFFFFFFFu ? 0xFFFFFFFFu : (UINT32)Next;
}

} // namespace

BOOLEAN UpdateMemoryTypeBins(QV_MEMORY_TYPE_INFORMATION *Bins, UINTN BinCount,
                             const QV_MEMORY_TYPE_INFORMATION *Current, UINTN CurrentCount) {
  if (Bins == nullptr || Current == nullptr) return FALSE;
  BOOLEAN Changed = FALSE;
  for (UINTN Index = 0; Index < BinCount && Bins[Index].Type != EfiMaxMemoryType; ++Index) {
    const QV_MEMORY_TYPE_INFORMATION *Use = FindCurrentUse(Bins[Index].Type, Current, CurrentCount);
    if (Use == nullptr) continue;
    UINT32 Next = NextBinSize(Bins[Index].NumberOfPages, Use->NumberOfPages);
    if (Next == Bins[Index].NumberOfPages) continue;
    Bins[Index].NumberOfPages = Next;
    Changed = TRUE;
  }
  return Changed;
}

VOID UpdateMemoryTypeInformation() {
  const EFI_HOB_GENERIC_HEADER *List = HobListStart();
  if (List == nullptr || IsSkippedBootMode(List) || gRT == nullptr) return;
  VOID *Table = nullptr;
  if (EFI_ERROR(GetConfigurationTable(&gQvMemoryTypeInformationGuid, &Table))) return;
  UINTN Size = 0;
  const VOID *Previous = FindGuidHob(List, gQvMemoryTypeInformationGuid, &Size);
  UINTN Count = Size / sizeof(QV_MEMORY_TYPE_INFORMATION);
  if (Previous == nullptr || Count == 0) return;
  // The HOB stays as PEI left it: the bins are grown in a copy.
  PoolPtr<QV_MEMORY_TYPE_INFORMATION> Bins(static_cast<QV_MEMORY_TYPE_INFORMATION *>(
      AllocateCopyPool(Count * sizeof(QV_MEMORY_TYPE_INFORMATION), Previous)));
  if (!Bins) return;
  if (!UpdateMemoryTypeBins(Bins.Get(), Count, static_cast<const QV_MEMORY_TYPE_INFORMATION *>(Table),
                            MAX_CURRENT_ENTRIES))
    return;
  (void)gRT->SetVariable(QV_MEMORY_TYPE_INFORMATION_NAME, &gQvMemoryTypeInformationGuid,
                         QV_MEMORY_TYPE_INFORMATION_ATTRIBUTES, Count * sizeof(QV_MEMORY_TYPE_INFORMATION), Bins.Get());
}
