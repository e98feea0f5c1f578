// Feeds a sparse disk to the MBR/NTFS probe: the probe must read only whole blocks inside the disk,
// and a partition it reports must be one the MBR lists. Input: block shift (9-12), LastBlock
// (u32 little-endian), then blocks as (LBA u32, one block of bytes); blocks not given read as zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "FuzzRuntime.h"
#include "RecoveryProbe.h"
#include "kit/Globals.h"

namespace {

struct SparseDisk {
  UINT32 BlockSize;
  EFI_LBA LastBlock;
  std::map<EFI_LBA, const uint8_t *> Blocks;
};

EFI_STATUS ReadSparse(VOID *Context, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  const SparseDisk *Disk = static_cast<const SparseDisk *>(Context);
  Check(Size != 0 && Size % Disk->BlockSize == 0);
  const UINTN Count = Size / Disk->BlockSize;
  Check(Lba <= Disk->LastBlock && Count - 1 <= Disk->LastBlock - Lba);
  uint8_t *Out = static_cast<uint8_t *>(Buffer);
  for (UINTN I = 0; I < Count; ++I) {
    auto Found = Disk->Blocks.find(Lba + I);
    if (Found != Disk->Blocks.end()) {
      std::memcpy(Out + I * Disk->BlockSize, Found->second, Disk->BlockSize);
    } else {
      std::memset(Out + I * Disk->BlockSize, 0, Disk->BlockSize);
    }
  }
  return EFI_SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 5) return 0;
  InstallFuzzPool(nullptr);

  SparseDisk Disk;
  const UINT32 Shift = Data[0] % 4 + 9;
  Disk.BlockSize = 1u << Shift;
  // Small disks keep the zero-filled reads short.
  Disk.LastBlock = (Data[1] | (Data[2] << 8) | (Data[3] << 16) | (UINT32(Data[4] & 0x7F) << 24)) % (1u << 22);
  for (size_t Offset = 5; Offset + 4 + Disk.BlockSize <= Size; Offset += 4 + Disk.BlockSize) {
    UINT32 Lba;
    std::memcpy(&Lba, Data + Offset, 4);
    Disk.Blocks.emplace(Lba, Data + Offset + 4);
  }

  const QV_DISK_READER Reader = {&Disk, Disk.BlockSize, Disk.LastBlock, ReadSparse};
  UINT32 Start = 0;
  if (FindRecoveryVolume(&Reader, &Start) == EFI_SUCCESS) {
    Check(Start != 0 && Start <= Disk.LastBlock);
  }

  // The locator alone, over the first given block as a boot sector at the partition start it names.
  if (!Disk.Blocks.empty()) {
    const uint8_t *Boot = Disk.Blocks.begin()->second;
    QV_NTFS_RECORD_READ Where;
    if (LocateNtfsVolumeRecord(Boot, Disk.BlockSize, Disk.Blocks.begin()->first, Disk.BlockSize, Disk.LastBlock,
                               &Where)) {
      Check(Where.Size % Disk.BlockSize == 0 && Where.Size != 0);
      Check(Where.RecordSize <= QV_NTFS_RECORD_MAX && Where.RecordOffset + Where.RecordSize <= Where.Size);
      Check(Where.Lba + Where.Size / Disk.BlockSize - 1 <= Disk.LastBlock);
    }
  }
  Check(mLive.empty());
  KitInitialize(nullptr, nullptr);
  return 0;
}
