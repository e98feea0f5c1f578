// Fuzzes the FAT engine: the input is the start of a volume image (the rest reads as zeros up to the
// size its BPB claims), which is mounted, walked and read throughout, then changed by a create, write
// and delete. Every status is acceptable; a crash, a hang or unbounded work is not.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "runtime/LittleEndian.h"
#include "storage/FatFile.h"
#include "storage/FatVolume.h"

namespace {

using namespace qv::host;

constexpr uint64_t MAX_DISK_BYTES = 64ull << 20;
constexpr size_t BLOCK = 4096;
// These two limits bound a walk whatever the image says: directories that lead back to themselves
// stop at the depth, and a very long listing stops at the entry count.
constexpr int MAX_DEPTH = 8;
constexpr int MAX_ENTRIES = 512;
constexpr size_t MAX_READ_PER_FILE = 1 << 20;

// The input bytes, zeros after them, and writes kept per block, so a claimed 64 MiB volume costs
// only what is touched.
class SparseDisk : public DiskAccess {
public:
  SparseDisk(const uint8_t *Data, size_t Size, uint64_t DiskSize) : mBase(Data, Data + Size), mSize(DiskSize) {}
  uint64_t Size() const override { return mSize; }
  bool ReadOnly() const override { return false; }
  bool Read(uint64_t Offset, size_t Length, void *Buffer) override {
    if (!InRange(Offset, Length)) return false;
    // A block found in mBlocks holds earlier writes and wins over the input. Without one, the
    // bytes come from mBase, and those past its end read as zeros.
    return Walk(Offset, Length,
                [&](std::vector<uint8_t> *Block, uint64_t At, size_t Within, size_t Count, size_t Done) {
                  auto *Out = static_cast<uint8_t *>(Buffer) + Done;
                  if (Block != nullptr) {
                    std::memcpy(Out, Block->data() + Within, Count);
                    return;
                  }
                  for (size_t Index = 0; Index < Count; ++Index)
                    Out[Index] = At + Index < mBase.size() ? mBase[At + Index] : 0;
                });
  }
  bool Write(uint64_t Offset, size_t Length, const void *Buffer) override {
    if (!InRange(Offset, Length)) return false;
    return Walk(Offset, Length, [&](std::vector<uint8_t> *, uint64_t At, size_t Within, size_t Count, size_t Done) {
      // A write may cover only part of a block, so the whole block is first filled with what a
      // read would have returned. Otherwise the bytes around the written ones would be lost.
      std::vector<uint8_t> &Block = Materialize(At - Within);
      std::memcpy(Block.data() + Within, static_cast<const uint8_t *>(Buffer) + Done, Count);
    });
  }

private:
  // Splits a range at block borders and hands each piece to Do. Offset 5000 with Length 4000 gives
  // 3192 bytes at 904 within the block at 4096, then 808 bytes at the start of the block at 8192.
  // It has no range check, so callers test InRange first.
  template <class Step> bool Walk(uint64_t Offset, size_t Length, Step &&Do) {
    size_t Done = 0;
    while (Done < Length) {
      uint64_t At = Offset + Done;
      size_t Within = size_t(At % BLOCK);
      size_t Count = std::min(Length - Done, BLOCK - Within);
      auto Found = mBlocks.find(At - Within);
      Do(Found == mBlocks.end() ? nullptr : &Found->second, At, Within, Count, Done);
      Done += Count;
    }
    return true;
  }
  // Start must be a multiple of BLOCK, as it is the key Walk looks up. The returned reference
  // survives later inserts, since std::map does not move its elements.
  std::vector<uint8_t> &Materialize(uint64_t Start) {
    auto Found = mBlocks.find(Start);
    if (Found != mBlocks.end()) return Found->second;
    std::vector<uint8_t> Block(BLOCK, 0);
    for (size_t Index = 0; Index < BLOCK && Start + Index < mBase.size(); ++Index)
      Block[Index] = mBase[Start + Index];
    return mBlocks.emplace(Start, std::move(Block)).first->second;
  }
  std::vector<uint8_t> mBase;
  uint64_t mSize;
  std::map<uint64_t, std::vector<uint8_t>> mBlocks;
};

uint64_t ClaimedSize(const uint8_t *Data, size_t Size) {
  // The last field read below ends at byte 36, so a shorter input has no size to claim.
  if (Size < 36) return Size;
  // A 16-bit sector count of zero means the 32-bit one applies. For example, 2880 sectors of 512
  // bytes claim 1474560 bytes. The product is raised to at least the input size and held to 64
  // MiB.
  uint64_t Sectors = LoadLe16(Data + 19) != 0 ? LoadLe16(Data + 19) : LoadLe32(Data + 32);
  return std::clamp<uint64_t>(Sectors * LoadLe16(Data + 11), Size, MAX_DISK_BYTES);
}

// Entries is shared by the whole recursion, so the limit holds for the tree and not for each
// directory.
void Walk(FatFile &Dir, int Depth, int &Entries) {
  std::vector<uint8_t> Buffer(4096);
  while (Entries++ < MAX_ENTRIES) {
    // Size goes in as the buffer's capacity and comes back as the bytes read, so it is set again
    // each round. Zero marks the end of the directory.
    size_t Size = Buffer.size();
    if (Dir.Read(Size, Buffer.data()) != EFI_SUCCESS || Size == 0) return;
    EFI_FILE_INFO Info;
    std::memcpy(&Info, Buffer.data(), SIZE_OF_EFI_FILE_INFO);
    std::u16string Name(reinterpret_cast<const char16_t *>(Buffer.data() + SIZE_OF_EFI_FILE_INFO));
    // Following these would lead back to this directory or its parent and use up the entry limit.
    if (Name == u"." || Name == u"..") continue;
    std::unique_ptr<FatFile> Child;
    if (Dir.Open(Name, EFI_FILE_MODE_READ, 0, Child) != EFI_SUCCESS) continue;
    if (Child->IsDirectory()) {
      if (Depth < MAX_DEPTH) Walk(*Child, Depth + 1, Entries);
      continue;
    }
    std::vector<uint8_t> Data(64 * 1024);
    // A file may claim far more data than the input holds, so reading stops at 1 MiB, which is
    // sixteen full chunks.
    for (size_t Total = 0; Total < MAX_READ_PER_FILE;) {
      size_t Chunk = Data.size();
      if (Child->Read(Chunk, Data.data()) != EFI_SUCCESS || Chunk == 0) break;
      Total += Chunk;
    }
  }
}

void Mutate(FatFile &Root) {
  std::unique_ptr<FatFile> File;
  if (Root.Open(u"fuzz dir\\Fuzzed File.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0,
                File) != EFI_SUCCESS) {
    std::unique_ptr<FatFile> Dir;
    (void)Root.Open(u"fuzz dir", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY,
                    Dir);
    return;
  }
  // Written from position 3000, these 10000 bytes would end at 13000, so in a newly created file
  // the write starts beyond the end of its data.
  std::vector<uint8_t> Data(10000, 0x5A);
  size_t Size = Data.size();
  (void)File->SetPosition(3000);
  (void)File->Write(Size, Data.data());
  (void)File->Delete();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  SparseDisk Disk(Data, Size, ClaimedSize(Data, Size));
  std::unique_ptr<FatVolume> Volume;
  if (FatVolume::Mount(Disk, Volume) != EFI_SUCCESS) return 0;
  (void)Volume->Label();
  // Locals are destroyed in reverse order, so the root goes before its volume and the volume
  // before the disk.
  std::unique_ptr<FatFile> Root;
  if (Volume->OpenRoot(Root) != EFI_SUCCESS) return 0;
  int Entries = 0;
  Walk(*Root, 0, Entries);
  Mutate(*Root);
  (void)Volume->SetLabel(u"FUZZ");
  (void)Volume->Flush();
  (void)Root->SetPosition(0);
  // The first walk has used up some of the count and moved the root's position. Both start from
  // zero again, so the second walk sees the changed volume from its first entry.
  Entries = 0;
  Walk(*Root, 0, Entries);
  return 0;
}
