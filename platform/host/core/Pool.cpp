// Pool and pages, the synthesized memory map and ExitBootServices. Pool blocks stay allocated after
// FreePool (poisoned) until the boot ends, so double and foreign frees are told apart from good ones
// and a stale pointer reads the poison instead of someone else's data.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "core/Core.h"
#include "core/PoolAudit.h"

namespace qv::host {

namespace {

constexpr uint8_t kPoison = 0xAF;
constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8; // as real firmware: callers must stride by it
constexpr uint64_t kMaxPagesTotal = (512ull << 20) / EFI_PAGE_SIZE;  // the emulated machine's RAM for pages

// Types the caller may allocate. OEM (0x70000000..) and OS (0x80000000..) ranges are allowed as UEFI says.
bool AllocatableType(UINT32 Type) {
  if (Type >= EfiMaxMemoryType && Type < 0x70000000u) return false;
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory && Type != EfiUnacceptedMemoryType;
}

struct FixedRange {
  EFI_MEMORY_TYPE Type;
  uint64_t Start;
  uint64_t Pages;
  uint64_t Attribute;
};

constexpr uint64_t kCacheable = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

// The low part of the machine's map; page allocations are listed at their host addresses after it.
const FixedRange kFixedMap[] = {
    {EfiConventionalMemory, 0x0, 0xA0, kCacheable},
    {EfiReservedMemoryType, 0xA0000, 0x60, EFI_MEMORY_UC},
    {EfiConventionalMemory, 0x100000, 0x7DF00, kCacheable},
    {EfiBootServicesData, 0x7E000000, 0x800, kCacheable},
    {EfiRuntimeServicesData, 0x7E800000, 0x400, kCacheable | EFI_MEMORY_RUNTIME},
    {EfiRuntimeServicesCode, 0x7EC00000, 0x400, kCacheable | EFI_MEMORY_RUNTIME},
    {EfiACPIReclaimMemory, 0x7F000000, 0x100, kCacheable},
    {EfiACPIMemoryNVS, 0x7F100000, 0x100, kCacheable},
    {EfiMemoryMappedIO, 0xFEC00000, 0x1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
};

bool RuntimeType(UINT32 Type) { return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData; }

// Maps fresh zero-filled host pages and turns MAP_FAILED into nullptr, so that callers have one
// failure value to test. Hint is a mere wish unless ExtraFlags makes it binding.
void *MapPages(uint64_t Pages, void *Hint, int ExtraFlags) {
  void *P = mmap(Hint, Pages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | ExtraFlags, -1, 0);
  return P == MAP_FAILED ? nullptr : P;
}

// The return address has to be read in the shim itself, where it still points into the image that
// called the service. Read one call deeper it would point into the emulator, and OwnerOf would
// book the block under "core".
EFI_STATUS EFIAPI AllocatePoolShim(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->AllocatePool(Type, Size, Buffer, C->OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI FreePoolShim(VOID *Buffer) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->FreePool(Buffer, C->OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI AllocatePagesShim(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI FreePagesShim(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->FreePages(Memory, Pages);
}

EFI_STATUS EFIAPI GetMemoryMapShim(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                                   UINT32 *DescriptorVersion) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->GetMemoryMap(MapSize, Map, MapKey, DescriptorSize, DescriptorVersion);
}

EFI_STATUS EFIAPI ExitBootServicesShim(EFI_HANDLE ImageHandle, UINTN MapKey) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->ExitBootServices(ImageHandle, MapKey);
}

} // namespace

void FillPoolServices(EFI_BOOT_SERVICES &Bs) {
  Bs.AllocatePool = AllocatePoolShim;
  Bs.FreePool = FreePoolShim;
  Bs.AllocatePages = AllocatePagesShim;
  Bs.FreePages = FreePagesShim;
  Bs.GetMemoryMap = GetMemoryMapShim;
  Bs.ExitBootServices = ExitBootServicesShim;
}

std::string Core::OwnerOf(const void *Address) const {
  auto Value = reinterpret_cast<uintptr_t>(Address);
  for (const auto &Image : mImages) {
    if (Value >= Image->Start && Value < Image->End) return Image->Name;
  }
  return "core";
}

// A request for 0 bytes still takes 1 byte from malloc, so the caller gets a real address to free
// later, while the record keeps Size 0 and FreePool then poisons nothing.
EFI_STATUS Core::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const std::string &Owner) {
  if (Buffer == nullptr || !AllocatableType(Type)) return EFI_INVALID_PARAMETER;
  if (Size > (1ull << 32)) return EFI_OUT_OF_RESOURCES;
  // malloc's 16-byte alignment covers the 8 bytes UEFI promises.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  mPool[reinterpret_cast<uintptr_t>(Block)] = PoolBlock{Size, Type, Owner, false};
  // GetMemoryMap lists no pool blocks, yet a pool call counts as a map change too. A caller must
  // therefore allocate its map buffer before it fetches the key it will pass to ExitBootServices.
  MapChanged();
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Core::FreePool(VOID *Buffer, const std::string &Caller) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto Found = mPool.find(reinterpret_cast<uintptr_t>(Buffer));
  if (Found == mPool.end()) {
    mPoolErrors.push_back({Caller, "foreign-free", 0});
    Log("FreePool of a pointer the pool never gave out, by " + Caller);
    return EFI_INVALID_PARAMETER;
  }
  PoolBlock &Block = Found->second;
  // The record outlives the free, so a second free finds it and can name the size and the first
  // owner. Only an address without a record counts as foreign, which includes a pointer into the
  // middle of a block.
  if (Block.Freed) {
    mPoolErrors.push_back({Caller, "double-free", Block.Size});
    Log("FreePool of a block freed before, by " + Caller + " (allocated by " + Block.Owner + ")");
    return EFI_INVALID_PARAMETER;
  }
  // The audit has to read the block before the memset, since poison would make a properly cleared
  // buffer look non-zero.
  AuditFreedBlock(*this, Buffer, Block.Size, Caller);
  std::memset(Buffer, kPoison, Block.Size);
  Block.Freed = true;
  MapChanged();
  return EFI_SUCCESS;
}

// Gives the recorded free errors first, in the order they happened, then one entry per owner with
// the sum of its live blocks: 16 and 32 bytes left by one image become a single entry of 48.
std::vector<PoolProblem> Core::PoolProblems() const {
  std::vector<PoolProblem> Problems = mPoolErrors;
  std::map<std::string, uint64_t> Outstanding;
  for (const auto &[Address, Block] : mPool) {
    if (!Block.Freed) Outstanding[Block.Owner] += Block.Size;
  }
  // A started driver stays resident, and so does what it allocated (protocol interfaces, published
  // records); anything else still outstanding at the end of the boot was lost by its owner.
  auto Resident = [this](const std::string &Owner) {
    for (const auto &Image : mImages) {
      if (Image->Name == Owner && Image->IsDriver() && Image->Started) return true;
    }
    return false;
  };
  for (const auto &[Owner, Size] : Outstanding)
    Problems.push_back({Owner, Resident(Owner) ? "resident" : "leak", Size});
  return Problems;
}

EFI_STATUS Core::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS *Memory) {
  if (Type >= MaxAllocateType || Memory == nullptr || !AllocatableType(MemoryType) || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t InUse = 0;
  for (const auto &[Start, Block] : mPages)
    InUse += Block.Pages;
  // Written as a subtraction so that a huge Pages cannot wrap the sum past the limit. Blocks enter
  // mPages after this test, so InUse never exceeds kMaxPagesTotal, and the bound also keeps Pages
  // * EFI_PAGE_SIZE from overflowing below.
  if (Pages > kMaxPagesTotal - InUse) return EFI_OUT_OF_RESOURCES;

  void *P = nullptr;
  if (Type == AllocateAddress) {
    if (*Memory % EFI_PAGE_SIZE != 0) return EFI_NOT_FOUND;
    P = MapPages(Pages, reinterpret_cast<void *>(*Memory), MAP_FIXED_NOREPLACE);
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
    // elsewhere, so a mapping at another place is given back.
    if (P != nullptr && reinterpret_cast<uintptr_t>(P) != *Memory) {
      munmap(P, Pages * EFI_PAGE_SIZE);
      P = nullptr;
    }
  } else {
    P = MapPages(Pages, nullptr, 0);
    // Last is the block's final byte, which the caller's limit may equal: one page at 0x1000 gives
    // 0x1FFF and fits a limit of 0x1FFF.
    uint64_t Last = reinterpret_cast<uintptr_t>(P) + Pages * EFI_PAGE_SIZE - 1;
    if (P != nullptr && Type == AllocateMaxAddress && Last > *Memory) {
      munmap(P, Pages * EFI_PAGE_SIZE);
      // The kernel normally places mappings high, so a low limit gets a second try with MAP_32BIT,
      // which asks for the first 2 GiB. The limit can be lower still, hence the repeated check.
      P = MapPages(Pages, nullptr, MAP_32BIT);
      Last = reinterpret_cast<uintptr_t>(P) + Pages * EFI_PAGE_SIZE - 1;
      if (P != nullptr && Last > *Memory) {
        munmap(P, Pages * EFI_PAGE_SIZE);
        P = nullptr;
      }
    }
  }
  if (P == nullptr) return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  mPages[reinterpret_cast<uintptr_t>(P)] = PageBlock{Pages, MemoryType};
  MapChanged();
  *Memory = reinterpret_cast<uintptr_t>(P);
  return EFI_SUCCESS;
}

EFI_STATUS Core::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (Memory % EFI_PAGE_SIZE != 0 || Pages == 0) return EFI_INVALID_PARAMETER;
  auto Next = mPages.upper_bound(Memory);
  if (Next == mPages.begin()) return EFI_NOT_FOUND;
  // Blocks do not overlap, so the last one starting at or below Memory is the sole candidate to
  // hold it. The freed range must lie within that one block; a range across two neighbours is
  // refused.
  auto Found = std::prev(Next);
  uint64_t Start = Found->first;
  PageBlock Block = Found->second;
  uint64_t End = Start + Block.Pages * EFI_PAGE_SIZE;
  if (Memory + Pages * EFI_PAGE_SIZE > End || Memory + Pages * EFI_PAGE_SIZE < Memory) return EFI_NOT_FOUND;
  // A part of a block may be freed: what stays on either side remains allocated.
  mPages.erase(Found);
  // Example: from 8 pages at 0x10000, freeing 2 at 0x12000 leaves 2 pages at 0x10000 and 4 at
  // 0x14000, each a block of its own with the old type.
  if (Memory > Start) mPages[Start] = PageBlock{(Memory - Start) / EFI_PAGE_SIZE, Block.Type};
  uint64_t FreedEnd = Memory + Pages * EFI_PAGE_SIZE;
  if (FreedEnd < End) mPages[FreedEnd] = PageBlock{(End - FreedEnd) / EFI_PAGE_SIZE, Block.Type};
  munmap(reinterpret_cast<void *>(Memory), Pages * EFI_PAGE_SIZE);
  MapChanged();
  return EFI_SUCCESS;
}

void Core::ReleaseAllPages() {
  for (const auto &[Start, Block] : mPages)
    munmap(reinterpret_cast<void *>(Start), Block.Pages * EFI_PAGE_SIZE);
  mPages.clear();
}

EFI_STATUS Core::GetMemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                              UINT32 *DescriptorVersion) {
  if (MapSize == nullptr) return EFI_INVALID_PARAMETER;
  // With three page blocks live this is 9 + 3 entries of 48 bytes, so 576.
  UINTN Count = ARRAY_SIZE(kFixedMap) + mPages.size();
  UINTN Needed = Count * kDescriptorSize;
  // Set before the size test, so a caller probing with a size of 0 and no buffer learns the stride
  // along with the size needed. For the same reason the null checks come after that test.
  if (DescriptorSize != nullptr) *DescriptorSize = kDescriptorSize;
  if (DescriptorVersion != nullptr) *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*MapSize < Needed) {
    *MapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Map == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<uint8_t *>(Map);
  auto Put = [&](UINT32 Type, uint64_t Start, uint64_t Pages, uint64_t Attribute) {
    EFI_MEMORY_DESCRIPTOR D{Type, Start, 0, Pages, Attribute};
    std::memset(Out, 0, kDescriptorSize);
    std::memcpy(Out, &D, sizeof(D));
    Out += kDescriptorSize;
  };
  for (const FixedRange &R : kFixedMap)
    Put(R.Type, R.Start, R.Pages, R.Attribute);
  for (const auto &[Start, Block] : mPages) {
    Put(Block.Type, Start, Block.Pages, kCacheable | (RuntimeType(Block.Type) ? EFI_MEMORY_RUNTIME : 0));
  }
  *MapSize = Needed;
  *MapKey = mMapKey;
  return EFI_SUCCESS;
}

EFI_STATUS Core::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  // A stale key is refused before any notify function runs, so that a failed call of this kind has
  // no side effects.
  if (MapKey != mMapKey) return EFI_INVALID_PARAMETER;
  SignalGroup(gEfiEventExitBootServicesGuid);
  // A notify function that allocated changed the map: the caller must fetch it again and retry.
  if (MapKey != mMapKey) return EFI_INVALID_PARAMETER;
  RecordEvent("ExitBootServices", "");
  if (mConfig.EnterRuntime) mConfig.EnterRuntime();
  mExitedBootServices = true;
  mWatchdogDeadline.reset();
  for (auto &[Handle, Event] : mEvents)
    Event->TimerArmed = false;
  mSystemTable.ConsoleInHandle = nullptr;
  mSystemTable.ConIn = nullptr;
  mSystemTable.ConsoleOutHandle = nullptr;
  mSystemTable.ConOut = nullptr;
  mSystemTable.StandardErrorHandle = nullptr;
  mSystemTable.StdErr = nullptr;
  mSystemTable.BootServices = nullptr;
  // The checksums cover the fields cleared above, so this has to follow the last change to the
  // table.
  UpdateTableCrcs();
  return EFI_SUCCESS;
}

} // namespace qv::host
