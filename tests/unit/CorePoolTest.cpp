// Pool, pages, the memory map and ExitBootServices of the emulated core.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"

namespace qv::host::test {
namespace {

using CorePoolTest = CoreFixture;

TEST_F(CorePoolTest, DoubleAndForeignFreesAreRefusedAndReported) {
  VOID *Block = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 32, &Block), EFI_SUCCESS);
  // A known fill different from the poison value, so the 0xAF read below can only come from
  // FreePool.
  std::memset(Block, 0x11, 32);
  ASSERT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t *>(Block)[5], 0xAF) << "freed memory is poisoned and stays mapped";
  EXPECT_EQ(Bs->FreePool(Block), EFI_INVALID_PARAMETER);
  // A stack address was never pool memory, and Block + 8 points inside a former block. Both count
  // as foreign because only the exact start of a block identifies it.
  int NotPool = 0;
  EXPECT_EQ(Bs->FreePool(&NotPool), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(static_cast<uint8_t *>(Block) + 8), EFI_INVALID_PARAMETER);

  // Only the three refused frees are listed, in call order; the first, valid free leaves no entry.
  std::vector<PoolProblem> Problems = C->PoolProblems();
  ASSERT_EQ(Problems.size(), 3u);
  EXPECT_EQ(Problems[0].Kind, "double-free");
  EXPECT_EQ(Problems[0].Size, 32u);
  EXPECT_EQ(Problems[1].Kind, "foreign-free");
  EXPECT_EQ(Problems[2].Kind, "foreign-free");
}

TEST_F(CorePoolTest, OutstandingAllocationsAreLeaksPerOwner) {
  VOID *A, *B, *Freed;
  ASSERT_EQ(C->AllocatePool(EfiBootServicesData, 10, &A, "DriverA"), EFI_SUCCESS);
  ASSERT_EQ(C->AllocatePool(EfiRuntimeServicesData, 20, &B, "DriverA"), EFI_SUCCESS);
  ASSERT_EQ(C->AllocatePool(EfiBootServicesData, 5, &Freed, "DriverB"), EFI_SUCCESS);
  ASSERT_EQ(C->FreePool(Freed, "DriverB"), EFI_SUCCESS);
  // DriverA's two blocks are merged into one entry of 10 + 20 = 30 bytes although their memory
  // types differ. DriverB freed its block and does not appear.
  std::vector<PoolProblem> Problems = C->PoolProblems();
  ASSERT_EQ(Problems.size(), 1u);
  EXPECT_EQ(Problems[0].Image, "DriverA");
  EXPECT_EQ(Problems[0].Kind, "leak");
  EXPECT_EQ(Problems[0].Size, 30u);
}

TEST_F(CorePoolTest, PoolAndPageTypesAreChecked) {
  VOID *Block;
  // UEFI leaves types from 0x70000000 up to OEMs and from 0x80000000 up to OS loaders. 0x6FFFFFFF
  // lies just below those ranges and above the defined types, so it is refused, while 0x80000001
  // further down is accepted.
  const EFI_MEMORY_TYPE Bad[] = {EfiMaxMemoryType, static_cast<EFI_MEMORY_TYPE>(0x6FFFFFFF), EfiPersistentMemory,
                                 EfiConventionalMemory};
  for (EFI_MEMORY_TYPE Type : Bad) {
    EXPECT_EQ(Bs->AllocatePool(Type, 8, &Block), EFI_INVALID_PARAMETER) << Type;
    EFI_PHYSICAL_ADDRESS Address;
    EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, Type, 1, &Address), EFI_INVALID_PARAMETER) << Type;
  }
  ASSERT_EQ(Bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000001), 8, &Block), EFI_SUCCESS) << "OS range";
  Bs->FreePool(Block);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CorePoolTest, MemoryMapListsPagesAndItsKeyFollowsEveryChange) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // A size of zero with no buffer is the usual way to ask how many bytes the map needs.
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  UINTN Before = Size;
  EXPECT_GE(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Pages), EFI_SUCCESS);
  std::memset(reinterpret_cast<void *>(Pages), 0, 3 * EFI_PAGE_SIZE);
  // Deliberately sized for the map before the allocation. The new block of three pages adds one
  // descriptor, so the buffer is now exactly one descriptor too small.
  std::vector<uint8_t> Map(Before);
  Size = Map.size();
  EXPECT_EQ(
      Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Before + DescriptorSize);
  Map.resize(Size);
  ASSERT_EQ(
      Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version),
      EFI_SUCCESS);
  bool Listed = false;
  // Steps by the size the firmware reported, not by sizeof, because descriptors may be longer than
  // the structure known here.
  for (UINTN Off = 0; Off < Size; Off += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR D;
    std::memcpy(&D, Map.data() + Off, sizeof(D));
    Listed |= D.PhysicalStart == Pages && D.NumberOfPages == 3 && D.Type == EfiBootServicesData;
  }
  EXPECT_TRUE(Listed);

  UINTN OldKey = Key;
  // Frees the middle page of three, which splits the block. The first and last page must stay
  // allocated, since they are freed one by one below.
  ASSERT_EQ(Bs->FreePages(Pages + EFI_PAGE_SIZE, 1), EFI_SUCCESS) << "a part of a block";
  EXPECT_EQ(Bs->FreePages(Pages + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(Pages + 1, 1), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs->FreePages(Pages, 1), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePages(Pages + 2 * EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  // Size is both input and output, so it has to be set to the buffer's capacity again before the
  // call.
  Size = Map.size();
  Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version);
  EXPECT_NE(Key, OldKey);
}

int gExitNotifies;
VOID EFIAPI CountExit(EFI_EVENT, VOID *) { ++gExitNotifies; }

TEST_F(CorePoolTest, ExitBootServicesNeedsTheCurrentKeyThenTearsDown) {
  gExitNotifies = 0;
  EFI_EVENT ByType, ByGroup;
  // The two events cover both ways to hear about the exit: the event type itself and the event
  // group GUID. Each must fire once, giving the count of 2 below.
  Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CountExit, nullptr, &ByType);
  Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountExit, nullptr, &gEfiEventExitBootServicesGuid, &ByGroup);
  std::vector<uint8_t> Map(8192);
  UINTN Size = Map.size(), Key, DescriptorSize;
  UINT32 Version;
  ASSERT_EQ(
      Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version),
      EFI_SUCCESS);
  VOID *Block;
  // Even a small pool allocation must make the key fetched above stale.
  Bs->AllocatePool(EfiBootServicesData, 8, &Block);
  EXPECT_EQ(Bs->ExitBootServices(C->CoreImageHandle(), Key), EFI_INVALID_PARAMETER) << "the map changed since";
  // A refused exit must not signal anyone, since drivers would shut down while boot services go
  // on.
  EXPECT_EQ(gExitNotifies, 0);
  Size = Map.size();
  // Nothing may allocate or free between this call and ExitBootServices, or the new key would be
  // stale as well.
  Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize, &Version);
  ASSERT_EQ(Bs->ExitBootServices(C->CoreImageHandle(), Key), EFI_SUCCESS);
  EXPECT_EQ(gExitNotifies, 2);
  EXPECT_TRUE(EnteredRuntime);
  ASSERT_EQ(C->Events.size(), 1u);
  EXPECT_EQ(C->Events[0].Name, "ExitBootServices");
  // Only the pointer in the system table is cleared. The fixture's Bs still reaches the functions,
  // which is how the calls below can check that they now refuse to work.
  EXPECT_EQ(St->BootServices, nullptr);
  EXPECT_EQ(St->ConOut, nullptr);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Block), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->FreePool(Block), EFI_UNSUPPORTED);
}

} // namespace
} // namespace qv::host::test
