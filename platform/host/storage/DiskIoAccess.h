// The FAT engine's DiskAccess over a controller's EFI_DISK_IO_PROTOCOL, pinned to the medium that was
// in the drive when the volume was mounted: a changed medium fails every call instead of being
// written with the old volume's metadata.
#pragma once

#include "storage/DiskAccess.h"
#include "uefi/BlockIo.h"
#include "uefi/DiskIo.h"

namespace qv::host {

class DiskIoAccess : public DiskAccess {
public:
  // Both protocols must outlive this object; the size, medium id and write protection are taken now.
  DiskIoAccess(EFI_DISK_IO_PROTOCOL *DiskIo, EFI_BLOCK_IO_PROTOCOL *BlockIo);

  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t Offset, size_t Length, void *Buffer) override;
  bool Write(uint64_t Offset, size_t Length, const void *Buffer) override;
  bool ReadOnly() const override { return mReadOnly; }
  bool Flush() override;

  uint32_t MediaId() const { return mMediaId; }
  // The status of the last call that failed (EFI_SUCCESS when none has): the file protocol reports
  // EFI_MEDIA_CHANGED and EFI_NO_MEDIA as such rather than as the engine's EFI_DEVICE_ERROR.
  EFI_STATUS LastError() const { return mLastError; }
  void ClearError() { mLastError = EFI_SUCCESS; }

private:
  bool Check(EFI_STATUS Status);

  EFI_DISK_IO_PROTOCOL *mDiskIo;
  EFI_BLOCK_IO_PROTOCOL *mBlockIo;
  uint32_t mMediaId;
  uint64_t mSize;
  bool mReadOnly;
  EFI_STATUS mLastError = EFI_SUCCESS;
};

} // namespace qv::host
