/*
 * Forwards byte-addressed reads and writes to the firmware under the media id captured at
 * construction, refusing bad ranges and read-only writes before any protocol call, and keeping the
 * latest firmware error for LastError through Check.
 */
#include "storage/DiskIoAccess.h"

namespace qv::host {

DiskIoAccess::DiskIoAccess(EFI_DISK_IO_PROTOCOL *DiskIo, EFI_BLOCK_IO_PROTOCOL *BlockIo)
    : mDiskIo(DiskIo), mBlockIo(BlockIo), mMediaId(BlockIo->Media->MediaId),
      mSize(BlockIo->Media->MediaPresent ? (BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize : 0),
      mReadOnly(BlockIo->Media->ReadOnly != 0) {}

bool DiskIoAccess::Check(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) mLastError = Status;
  return !EFI_ERROR(Status);
}

bool DiskIoAccess::Read(uint64_t Offset, size_t Length, void *Buffer) {
  if (!InRange(Offset, Length)) return false;
  if (Length == 0) return true;
  return Check(mDiskIo->ReadDisk(mDiskIo, mMediaId, Offset, Length, Buffer));
}

bool DiskIoAccess::Write(uint64_t Offset, size_t Length, const void *Buffer) {
  if (mReadOnly || !InRange(Offset, Length)) return false;
  if (Length == 0) return true;
  return Check(mDiskIo->WriteDisk(mDiskIo, mMediaId, Offset, Length, Buffer));
}

bool DiskIoAccess::Flush() {
  if (mReadOnly) return true;
  // FlushBlocks takes no media id, unlike ReadDisk and WriteDisk, so a changed medium has to be
  // detected here by comparing ids.
  if (mBlockIo->Media->MediaId != mMediaId) return Check(EFI_MEDIA_CHANGED);
  return Check(mBlockIo->FlushBlocks(mBlockIo));
}

} // namespace qv::host
