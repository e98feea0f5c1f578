// Block I/O and Disk I/O of one simulated drive over its current medium (or none). The drive object
// lives for one boot; the medium it points at lives across boots.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/DiskMedium.h"
#include "uefi/BlockIo.h"
#include "uefi/DiskIo.h"

namespace qv::host {

struct BlockDeviceShape {
  uint32_t BlockSize = 512;
  uint32_t IoAlign = 0;
  bool Removable = false;
  bool ReadOnly = false;
  bool WriteCaching = false;
};

class BlockDevice {
public:
  explicit BlockDevice(const BlockDeviceShape &Shape);
  ~BlockDevice();
  BlockDevice(const BlockDevice &) = delete;
  BlockDevice &operator=(const BlockDevice &) = delete;

  // Medium null leaves the drive empty; the caller keeps the medium alive while the drive uses it.
  void SetMedium(DiskMedium *Medium, uint32_t MediaId);
  EFI_BLOCK_IO_PROTOCOL *BlockIo();
  EFI_DISK_IO_PROTOCOL *DiskIo();
  const EFI_BLOCK_IO_MEDIA &Media() const { return mMedia; }

  // Block I/O with its argument checks, in this order: EFI_INVALID_PARAMETER for a null buffer;
  // EFI_NO_MEDIA; EFI_MEDIA_CHANGED for a stale MediaId; EFI_WRITE_PROTECTED (writes); EFI_SUCCESS
  // for an empty transfer; EFI_BAD_BUFFER_SIZE when the size is no multiple of the block size;
  // EFI_INVALID_PARAMETER for an LBA range past LastBlock or a buffer that breaks IoAlign;
  // EFI_DEVICE_ERROR when the medium fails.
  [[nodiscard]] EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer);
  [[nodiscard]] EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer);
  [[nodiscard]] EFI_STATUS FlushBlocks();
  // Disk I/O: any byte range inside the medium; partial blocks go through read-modify-write.
  // Statuses as above, except that sizes need no alignment and a range past the end is
  // EFI_INVALID_PARAMETER.
  [[nodiscard]] EFI_STATUS ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer);
  [[nodiscard]] EFI_STATUS WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer);

  struct INSTANCE;

private:
  EFI_STATUS CheckMedia(UINT32 MediaId, bool Write, const VOID *Buffer) const;
  EFI_STATUS CheckRange(EFI_LBA Lba, UINTN Size, const VOID *Buffer) const;
  // One block's slice [Skip, Skip+Length) of Lba, read (and written back when In is set).
  EFI_STATUS PartialBlock(EFI_LBA Lba, size_t Skip, size_t Length, uint8_t *Out, const uint8_t *In);

  EFI_BLOCK_IO_MEDIA mMedia{};
  DiskMedium *mMedium = nullptr;
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
