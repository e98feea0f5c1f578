/*
 * Serves UEFI Block I/O and Disk I/O calls from a medium that can be attached, swapped or removed.
 * A call enters through a static shim, which finds the owning device from the protocol pointer and
 * forwards to the member of the same name. The member checks the media state first, then the
 * range, and only then touches the medium. Disk I/O cuts its byte range into steps, so that whole
 * blocks go straight to the medium and partial ones through a temporary block. mMedia is shared by
 * both protocols and must agree with mMedium, which SetMedium ensures.
 */
#include "devices/BlockDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv::host {

// Leads the shims from a protocol pointer back to the device. BlockIo must stay the first member
// because FromBlockIo casts its address directly; FromDiskIo subtracts the offset of DiskIo
// instead.
struct BlockDevice::INSTANCE {
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_DISK_IO_PROTOCOL DiskIo;
  BlockDevice *Owner;
};

namespace {

BlockDevice &FromBlockIo(EFI_BLOCK_IO_PROTOCOL *This) {
  return *reinterpret_cast<BlockDevice::INSTANCE *>(This)->Owner;
}
BlockDevice &FromDiskIo(EFI_DISK_IO_PROTOCOL *This) {
  auto *Bytes = reinterpret_cast<uint8_t *>(This) - offsetof(BlockDevice::INSTANCE, DiskIo);
  return *reinterpret_cast<BlockDevice::INSTANCE *>(Bytes)->Owner;
}

// Has no state to reset, so it succeeds even on an empty drive.
EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  return FromBlockIo(This).ReadBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                              const VOID *Buffer) {
  return FromBlockIo(This).WriteBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) { return FromBlockIo(This).FlushBlocks(); }
EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  return FromDiskIo(This).ReadDisk(MediaId, Offset, Size, Buffer);
}
EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer) {
  return FromDiskIo(This).WriteDisk(MediaId, Offset, Size, Buffer);
}

} // namespace

BlockDevice::BlockDevice(const BlockDeviceShape &Shape) {
  mMedia.RemovableMedia = Shape.Removable;
  mMedia.ReadOnly = Shape.ReadOnly;
  mMedia.WriteCaching = Shape.WriteCaching;
  mMedia.BlockSize = Shape.BlockSize;
  mMedia.IoAlign = Shape.IoAlign;
  mMedia.LogicalPartition = FALSE;
  mMedia.LogicalBlocksPerPhysicalBlock = 1;
  mMedia.OptimalTransferLengthGranularity = 1;
  // The tables keep the addresses of mMedia and of this object, so the device must not move while
  // firmware can reach them. The qualified names pick the shims above; unqualified ones would find
  // the members.
  mInstance = std::make_unique<INSTANCE>();
  mInstance->BlockIo = {
      EFI_BLOCK_IO_PROTOCOL_REVISION3, &mMedia, Reset, ::qv::host::ReadBlocks, ::qv::host::WriteBlocks,
      ::qv::host::FlushBlocks};
  mInstance->DiskIo = {EFI_DISK_IO_PROTOCOL_REVISION, ::qv::host::ReadDisk, ::qv::host::WriteDisk};
  mInstance->Owner = this;
}

// Changes mMedia in place, so holders of the Block I/O protocol see the new state through its
// media pointer. LastBlock is inclusive: 1000 blocks give 999. On an empty drive it is 0, which
// only MediaPresent tells apart from a one-block medium. BlockSize stays as constructed, so the
// medium has to use the same size.
void BlockDevice::SetMedium(DiskMedium *Medium, uint32_t MediaId) {
  mMedium = Medium;
  mMedia.MediaId = MediaId;
  mMedia.MediaPresent = Medium != nullptr;
  mMedia.LastBlock = Medium != nullptr ? Medium->BlockCount() - 1 : 0;
}

EFI_BLOCK_IO_PROTOCOL *BlockDevice::BlockIo() { return &mInstance->BlockIo; }
EFI_DISK_IO_PROTOCOL *BlockDevice::DiskIo() { return &mInstance->DiskIo; }

EFI_STATUS BlockDevice::CheckMedia(UINT32 MediaId, bool Write, const VOID *Buffer) const {
  // Comes first, so a null buffer is refused even for an empty transfer or an empty drive.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!mMedia.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mMedia.MediaId) return EFI_MEDIA_CHANGED;
  if (Write && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::CheckRange(EFI_LBA Lba, UINTN Size, const VOID *Buffer) const {
  if (Size % mMedia.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  UINT64 Blocks = Size / mMedia.BlockSize;
  // Size is not zero here, as the callers return early for that, so Blocks - 1 cannot wrap.
  // Comparing with the distance to the end avoids overflow in Lba + Blocks: with LastBlock 99 and
  // Lba 98, two blocks pass and three fail.
  if (Lba > mMedia.LastBlock || Blocks - 1 > mMedia.LastBlock - Lba) return EFI_INVALID_PARAMETER;
  if (mMedia.IoAlign > 1 && reinterpret_cast<uintptr_t>(Buffer) % mMedia.IoAlign != 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  EFI_STATUS Status = CheckMedia(MediaId, false, Buffer);
  // An empty transfer succeeds here without a look at Lba or alignment, and zero never reaches
  // CheckRange.
  if (EFI_ERROR(Status) || Size == 0) return Status;
  Status = CheckRange(Lba, Size, Buffer);
  if (EFI_ERROR(Status)) return Status;
  return mMedium->Read(Lba, uint32_t(Size / mMedia.BlockSize), static_cast<uint8_t *>(Buffer));
}

EFI_STATUS BlockDevice::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  EFI_STATUS Status = CheckMedia(MediaId, true, Buffer);
  if (EFI_ERROR(Status) || Size == 0) return Status;
  Status = CheckRange(Lba, Size, Buffer);
  if (EFI_ERROR(Status)) return Status;
  return mMedium->Write(Lba, uint32_t(Size / mMedia.BlockSize), static_cast<const uint8_t *>(Buffer));
}

EFI_STATUS BlockDevice::FlushBlocks() {
  // Also keeps the null mMedium of an empty drive from being used.
  if (!mMedia.MediaPresent) return EFI_NO_MEDIA;
  return mMedium->Flush();
}

// The medium transfers whole blocks only, hence the temporary one. A null In selects reading into
// Out. For a write, the block is read first so that the bytes around the slice survive, and a
// failed read leaves the medium untouched.
EFI_STATUS BlockDevice::PartialBlock(EFI_LBA Lba, size_t Skip, size_t Length, uint8_t *Out, const uint8_t *In) {
  std::vector<uint8_t> Block(mMedia.BlockSize);
  EFI_STATUS Status = mMedium->Read(Lba, 1, Block.data());
  if (EFI_ERROR(Status)) return Status;
  if (In == nullptr) {
    std::memcpy(Out, Block.data() + Skip, Length);
    return EFI_SUCCESS;
  }
  std::memcpy(Block.data() + Skip, In, Length);
  return mMedium->Write(Lba, 1, Block.data());
}

namespace {

// Walks a byte range as a head partial block, whole blocks, and a tail partial block.
struct BYTE_RANGE_STEP {
  EFI_LBA Lba;
  size_t Skip;   // bytes into the first block
  size_t Length; // bytes of this step
  bool Whole;    // whole blocks: Length is a multiple of the block size and Skip is 0
};

// Yields at most three steps, and none for size 0. With 512-byte blocks, offset 500 and size 1100
// give 12 bytes at the end of block 0, then 1024 bytes from block 1, then 64 bytes of block 3.
std::vector<BYTE_RANGE_STEP> SplitRange(UINT64 Offset, UINTN Size, uint32_t BlockSize) {
  std::vector<BYTE_RANGE_STEP> Steps;
  while (Size != 0) {
    EFI_LBA Lba = Offset / BlockSize;
    size_t Skip = size_t(Offset % BlockSize);
    size_t Length;
    bool Whole = Skip == 0 && Size >= BlockSize;
    if (Whole)
      Length = Size - Size % BlockSize;
    else
      Length = std::min<size_t>(Size, BlockSize - Skip);
    Steps.push_back({Lba, Skip, Length, Whole});
    Offset += Length;
    Size -= Length;
  }
  return Steps;
}

} // namespace

EFI_STATUS BlockDevice::ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  EFI_STATUS Status = CheckMedia(MediaId, false, Buffer);
  if (EFI_ERROR(Status)) return Status;
  UINT64 Capacity = (mMedia.LastBlock + 1) * mMedia.BlockSize;
  // An offset equal to the capacity passes only with size 0, which then succeeds with no steps.
  // Subtracting keeps Offset + Size from overflowing.
  if (Offset > Capacity || Size > Capacity - Offset) return EFI_INVALID_PARAMETER;
  auto *Out = static_cast<uint8_t *>(Buffer);
  for (const BYTE_RANGE_STEP &Step : SplitRange(Offset, Size, mMedia.BlockSize)) {
    Status = Step.Whole ? mMedium->Read(Step.Lba, uint32_t(Step.Length / mMedia.BlockSize), Out)
                        : PartialBlock(Step.Lba, Step.Skip, Step.Length, Out, nullptr);
    if (EFI_ERROR(Status)) return Status;
    Out += Step.Length;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer) {
  EFI_STATUS Status = CheckMedia(MediaId, true, Buffer);
  if (EFI_ERROR(Status)) return Status;
  UINT64 Capacity = (mMedia.LastBlock + 1) * mMedia.BlockSize;
  if (Offset > Capacity || Size > Capacity - Offset) return EFI_INVALID_PARAMETER;
  auto *In = static_cast<const uint8_t *>(Buffer);
  for (const BYTE_RANGE_STEP &Step : SplitRange(Offset, Size, mMedia.BlockSize)) {
    Status = Step.Whole ? mMedium->Write(Step.Lba, uint32_t(Step.Length / mMedia.BlockSize), In)
                        : PartialBlock(Step.Lba, Step.Skip, Step.Length, nullptr, In);
    // Steps already written are not rolled back, so an error midway can leave the first part of
    // the range changed.
    if (EFI_ERROR(Status)) return Status;
    In += Step.Length;
  }
  return EFI_SUCCESS;
}

// Defined here because unique_ptr needs the complete INSTANCE to delete it, and the header only
// declares it.
BlockDevice::~BlockDevice() = default;

} // namespace qv::host
