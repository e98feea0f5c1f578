// Block I/O protocol (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (2 << 16) | 31;

struct EFI_BLOCK_IO_MEDIA {
  // Changes whenever the medium changes; requests carrying a stale id fail with EFI_MEDIA_CHANGED.
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  // TRUE on partition children, FALSE on the raw device.
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // Required buffer alignment in bytes; 0 and 1 both mean none.
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);

struct EFI_BLOCK_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_STATUS(EFIAPI *Reset)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // BufferSize must be a multiple of Media->BlockSize.
  EFI_STATUS(EFIAPI *ReadBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteBlocks)
  (EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *FlushBlocks)(EFI_BLOCK_IO_PROTOCOL *This);
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40);
