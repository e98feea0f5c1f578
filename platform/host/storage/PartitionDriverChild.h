// One partition child of the partition driver: a Block I/O window onto the parent's blocks, a Disk I/O
// over that window, its Partition Info and its device path (the parent's followed by HD() or CDROM()).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "storage/PartitionTable.h"
#include "storage/StorageDriverBinding.h"
#include "uefi/BlockIo.h"
#include "uefi/DevicePath.h"
#include "uefi/DiskIo.h"
#include "uefi/PartitionInfo.h"

namespace qv::host {

// The HD() node of a GPT or MBR partition, or the CDROM() node of an El Torito image, as bytes.
std::vector<uint8_t> PartitionDeviceNode(const Partition &Part);

class PartitionChild {
public:
  // Parent and ParentPath must outlive the child.
  PartitionChild(EFI_BLOCK_IO_PROTOCOL *Parent, const EFI_DEVICE_PATH_PROTOCOL *ParentPath, const Partition &Part);
  PartitionChild(const PartitionChild &) = delete;
  PartitionChild &operator=(const PartitionChild &) = delete;

  // Block I/O on the window, checked in this order: EFI_INVALID_PARAMETER for a null buffer;
  // EFI_NO_MEDIA, EFI_MEDIA_CHANGED against the parent's medium; EFI_WRITE_PROTECTED (writes);
  // EFI_SUCCESS for an empty transfer; EFI_BAD_BUFFER_SIZE for a partial block; EFI_INVALID_PARAMETER
  // for blocks outside the window; else whatever the parent returns.
  [[nodiscard]] EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer);
  [[nodiscard]] EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer);
  [[nodiscard]] EFI_STATUS FlushBlocks();
  [[nodiscard]] EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  // Any byte range of the window: partial blocks are read (and written back) whole. Statuses as for
  // the blocks, except that sizes need no alignment; a range past the window is EFI_INVALID_PARAMETER.
  [[nodiscard]] EFI_STATUS ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer);
  [[nodiscard]] EFI_STATUS WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer);

  // The interfaces to install on the child handle, in order (the system-partition GUID's is null).
  std::vector<std::pair<const EFI_GUID *, VOID *>> Interfaces();
  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &mBlockIo.Protocol; }
  EFI_HANDLE Handle = nullptr;

private:
  [[nodiscard]] EFI_STATUS CheckMedia(UINT32 MediaId, bool Write) const;
  [[nodiscard]] EFI_STATUS Transfer(UINT32 MediaId, UINT64 Offset, UINTN Size, uint8_t *Read, const uint8_t *Write);
  // Blocks [Lba, Lba + Count) between the parent and Bytes, through a bounce buffer when Bytes breaks
  // the parent's alignment.
  [[nodiscard]] EFI_STATUS WholeBlocks(UINT32 MediaId, EFI_LBA Lba, uint64_t Count, uint8_t *Read,
                                       const uint8_t *Write);

  EFI_BLOCK_IO_PROTOCOL *mParent;
  uint64_t mStart;
  PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, PartitionChild> mBlockIo;
  PROTOCOL_SLOT<EFI_DISK_IO_PROTOCOL, PartitionChild> mDiskIo;
  EFI_BLOCK_IO_MEDIA mMedia{};
  EFI_PARTITION_INFO_PROTOCOL mInfo{};
  std::vector<uint8_t> mDevicePath;
  bool mSystemPartition;
};

} // namespace qv::host
