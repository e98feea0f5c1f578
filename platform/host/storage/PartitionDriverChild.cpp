/*
 * Presents one partition of a disk as a device of its own, with Block I/O, Disk I/O, Partition
 * Info and a device path built from the parent's. Calls enter through static shims, which find the
 * owning PartitionChild from the protocol pointer. Block requests are checked against the
 * partition's window, shifted by its start and passed to the parent. Disk I/O is built on top:
 * Transfer splits a byte range into partial and whole blocks and sends them through the same block
 * methods, so the window check covers both. The published interfaces point into the object, which
 * must therefore outlive their installation.
 */
#include "storage/PartitionDriverChild.h"

#include <algorithm>
#include <cstring>

#include "core/DevicePathUtil.h"
#include "kit/DevicePathLib.h"

namespace qv::host {

namespace {

// Upper limit for one copy step in WholeBlocks, unless a single block is larger: 128 blocks of 512
// bytes, or 16 of 4096.
constexpr uint64_t kBounceBytes = 64 * 1024;

// Pool-free scratch that meets the parent's IoAlign, which a std::vector alone does not promise.
class AlignedBuffer {
public:
  // Allocates Align spare bytes and rounds the start up within them. With Align 512 and a base of
  // 0x1010, the data starts at 0x1200, skipping 496 bytes. The mask works only for powers of two;
  // 0 and 1 mean no alignment is needed.
  AlignedBuffer(size_t Size, uint32_t Align) : mBytes(Size + std::max<uint32_t>(Align, 1)) {
    uintptr_t Base = reinterpret_cast<uintptr_t>(mBytes.data());
    uintptr_t Mask = Align > 1 ? Align - 1 : 0;
    mData = reinterpret_cast<uint8_t *>((Base + Mask) & ~Mask);
  }
  uint8_t *Data() { return mData; }

private:
  std::vector<uint8_t> mBytes;
  // Points into mBytes, which owns the memory.
  uint8_t *mData;
};

// Uses the same convention as AlignedBuffer: 0 and 1 accept any address, other values must be
// powers of two.
bool Aligned(const void *Buffer, uint32_t Align) {
  return Align <= 1 || (reinterpret_cast<uintptr_t>(Buffer) & (Align - 1)) == 0;
}

struct PARTITION_TYPE_ROW {
  PartitionKind Kind;
  UINT32 InfoType;
};
constexpr PARTITION_TYPE_ROW kInfoTypes[] = {
    {PartitionKind::Gpt, PARTITION_TYPE_GPT},
    {PartitionKind::Mbr, PARTITION_TYPE_MBR},
    {PartitionKind::ElTorito, PARTITION_TYPE_OTHER},
};

UINT32 InfoType(PartitionKind Kind) {
  for (const PARTITION_TYPE_ROW &Row : kInfoTypes) {
    if (Row.Kind == Kind) return Row.InfoType;
  }
  // A kind without a row is reported as OTHER, the same as El Torito.
  return PARTITION_TYPE_OTHER;
}

// Copies the object's memory as it stands, so the type must be laid out exactly like its on-wire
// form, without padding.
template <class NODE> std::vector<uint8_t> NodeBytes(const NODE &Node) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Node);
  return {Bytes, Bytes + sizeof(Node)};
}

// The shims carry the protocol's C signatures. Each recovers the child from This and answers
// EFI_INVALID_PARAMETER when there is none.
EFI_STATUS EFIAPI ResetShim(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN Extended) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->Reset(Extended) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ReadBlocksShim(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->ReadBlocks(MediaId, Lba, Size, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI WriteBlocksShim(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                  const VOID *Buffer) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->WriteBlocks(MediaId, Lba, Size, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FlushBlocksShim(EFI_BLOCK_IO_PROTOCOL *This) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->FlushBlocks() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ReadDiskShim(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_DISK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->ReadDisk(MediaId, Offset, Size, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI WriteDiskShim(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                                const VOID *Buffer) {
  PartitionChild *Child = PROTOCOL_SLOT<EFI_DISK_IO_PROTOCOL, PartitionChild>::From(This);
  return Child != nullptr ? Child->WriteDisk(MediaId, Offset, Size, Buffer) : EFI_INVALID_PARAMETER;
}

} // namespace

// Builds only the partition's own node; the constructor puts the parent's path before it and the
// end node after it.
std::vector<uint8_t> PartitionDeviceNode(const Partition &Part) {
  if (Part.Kind == PartitionKind::ElTorito) {
    CDROM_DEVICE_PATH Node{};
    // The length is a little-endian pair. Both node types are shorter than 256 bytes, so the high
    // byte is 0.
    Node.Header = {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, {uint8_t(sizeof(Node)), 0}};
    Node.BootEntry = Part.Number;
    Node.PartitionStart = Part.StartLba;
    Node.PartitionSize = Part.Blocks();
    return NodeBytes(Node);
  }
  // Zero-initialised because an MBR signature fills only the first 4 of the 16 signature bytes,
  // and the rest must be 0 for paths to compare equal.
  HARDDRIVE_DEVICE_PATH Node{};
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {uint8_t(sizeof(Node)), 0}};
  Node.PartitionNumber = Part.Number;
  Node.PartitionStart = Part.StartLba;
  Node.PartitionSize = Part.Blocks();
  if (Part.Kind == PartitionKind::Gpt) {
    std::memcpy(Node.Signature, &Part.UniqueGuid, sizeof(EFI_GUID));
    Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Node.SignatureType = SIGNATURE_TYPE_GUID;
  } else {
    // Stored low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    for (int I = 0; I < 4; ++I)
      Node.Signature[I] = uint8_t(Part.MbrSignature >> (8 * I));
    Node.MBRType = MBR_TYPE_PCAT;
    Node.SignatureType = SIGNATURE_TYPE_MBR;
  }
  return NodeBytes(Node);
}

PartitionChild::PartitionChild(EFI_BLOCK_IO_PROTOCOL *Parent, const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                               const Partition &Part)
    : mParent(Parent), mStart(Part.StartLba), mSystemPartition(Part.EfiSystemPartition) {
  // A copy, so block size, alignment and the read-only flag are those of the parent at
  // construction, and the changes below do not touch the parent's media.
  mMedia = *Parent->Media;
  mMedia.LogicalPartition = TRUE;
  // LastBlock is inclusive: a partition of 2048 blocks ends at 2047.
  mMedia.LastBlock = Part.Blocks() - 1;
  mMedia.LowestAlignedLba = 0;
  // Owner is what leads a shim from the protocol back to this object.
  mBlockIo.Owner = this;
  mBlockIo.Protocol = {Parent->Revision, &mMedia, ResetShim, ReadBlocksShim, WriteBlocksShim, FlushBlocksShim};
  mDiskIo.Owner = this;
  mDiskIo.Protocol = {EFI_DISK_IO_PROTOCOL_REVISION, ReadDiskShim, WriteDiskShim};

  mInfo.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
  mInfo.Type = InfoType(Part.Kind);
  mInfo.System = Part.EfiSystemPartition ? 1 : 0;
  // An El Torito image has no table entry of its own to copy (and memcpy must not see its null data).
  if (!Part.RawEntry.empty())
    std::memcpy(&mInfo.Info, Part.RawEntry.data(), std::min(Part.RawEntry.size(), sizeof(mInfo.Info)));

  const auto *Prefix = reinterpret_cast<const uint8_t *>(ParentPath);
  size_t PrefixSize = DevicePathPrefixSize(ParentPath);
  // SIZE_MAX stands for a path without a usable length. The child's path then consists of the
  // partition node and the end node alone.
  if (PrefixSize == SIZE_MAX) PrefixSize = 0;
  mDevicePath.assign(Prefix, Prefix + PrefixSize);
  std::vector<uint8_t> Node = PartitionDeviceNode(Part);
  mDevicePath.insert(mDevicePath.end(), Node.begin(), Node.end());
  EFI_DEVICE_PATH_PROTOCOL End;
  SetDevicePathEndNode(&End);
  std::vector<uint8_t> EndBytes = NodeBytes(End);
  mDevicePath.insert(mDevicePath.end(), EndBytes.begin(), EndBytes.end());
}

// Installing and uninstalling both use this list, and an uninstall must name the same pointers as
// the install. mDevicePath must therefore not be reallocated after construction.
std::vector<std::pair<const EFI_GUID *, VOID *>> PartitionChild::Interfaces() {
  std::vector<std::pair<const EFI_GUID *, VOID *>> List = {
      {&EFI_DEVICE_PATH_PROTOCOL::Guid, mDevicePath.data()},
      {&EFI_BLOCK_IO_PROTOCOL::Guid, &mBlockIo.Protocol},
      {&EFI_DISK_IO_PROTOCOL::Guid, &mDiskIo.Protocol},
      {&EFI_PARTITION_INFO_PROTOCOL::Guid, &mInfo},
  };
  // The GUID is only a marker on the handle and has no interface behind it.
  if (mSystemPartition) List.push_back({&gEfiPartTypeSystemPartGuid, nullptr});
  return List;
}

// Presence and media ID come from the parent's live media, so a swapped disk is noticed; write
// protection comes from the copy. Presence is tested first, so an empty drive gives EFI_NO_MEDIA
// whatever the ID.
EFI_STATUS PartitionChild::CheckMedia(UINT32 MediaId, bool Write) const {
  if (!mParent->Media->MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != mParent->Media->MediaId) return EFI_MEDIA_CHANGED;
  if (Write && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  return EFI_SUCCESS;
}

EFI_STATUS PartitionChild::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = CheckMedia(MediaId, false);
  if (EFI_ERROR(Status)) return Status;
  // Comes after the media check, so an empty request still reports a missing or changed medium.
  if (Size == 0) return EFI_SUCCESS;
  if (Size % mMedia.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  // The first test keeps the subtraction from wrapping. With LastBlock 99 and Lba 98, two blocks
  // remain, so a request for three is refused.
  if (Lba > mMedia.LastBlock || Size / mMedia.BlockSize > mMedia.LastBlock - Lba + 1) return EFI_INVALID_PARAMETER;
  // Moves the request into the parent's numbering: block 10 of a partition starting at 2048 is the
  // parent's block 2058.
  return mParent->ReadBlocks(mParent, MediaId, mStart + Lba, Size, Buffer);
}

// Makes the same checks in the same order as ReadBlocks, plus write protection.
EFI_STATUS PartitionChild::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = CheckMedia(MediaId, true);
  if (EFI_ERROR(Status)) return Status;
  if (Size == 0) return EFI_SUCCESS;
  if (Size % mMedia.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  if (Lba > mMedia.LastBlock || Size / mMedia.BlockSize > mMedia.LastBlock - Lba + 1) return EFI_INVALID_PARAMETER;
  return mParent->WriteBlocks(mParent, MediaId, mStart + Lba, Size, Buffer);
}

// Flush and reset have no window: they act on the whole parent device, and so on its other
// partitions too.
EFI_STATUS PartitionChild::FlushBlocks() { return mParent->FlushBlocks(mParent); }

EFI_STATUS PartitionChild::Reset(BOOLEAN ExtendedVerification) { return mParent->Reset(mParent, ExtendedVerification); }

EFI_STATUS PartitionChild::ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Transfer takes its direction from which of the two pointers is set; exactly one must be
  // non-null.
  return Transfer(MediaId, Offset, Size, static_cast<uint8_t *>(Buffer), nullptr);
}

EFI_STATUS PartitionChild::WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return Transfer(MediaId, Offset, Size, nullptr, static_cast<const uint8_t *>(Buffer));
}

// Moves Count full blocks, directly when the caller's buffer meets IoAlign and through a bounce
// buffer otherwise. As in Transfer, the non-null pointer gives the direction.
EFI_STATUS PartitionChild::WholeBlocks(UINT32 MediaId, EFI_LBA Lba, uint64_t Count, uint8_t *Read,
                                       const uint8_t *Write) {
  const uint32_t BlockSize = mMedia.BlockSize;
  if (Count == 0) return EFI_SUCCESS;
  if (Aligned(Read != nullptr ? static_cast<const void *>(Read) : Write, mMedia.IoAlign)) {
    return Read != nullptr ? ReadBlocks(MediaId, Lba, Count * BlockSize, Read)
                           : WriteBlocks(MediaId, Lba, Count * BlockSize, Write);
  }
  // At least one block, since a block size above 64 KiB would otherwise give a chunk of 0 and a
  // loop that never advances.
  const uint64_t ChunkBlocks = std::max<uint64_t>(1, kBounceBytes / BlockSize);
  AlignedBuffer Bounce(ChunkBlocks * BlockSize, mMedia.IoAlign);
  // 300 blocks of 512 bytes go in chunks of 128, 128 and 44. When a chunk fails, the earlier ones
  // have already been transferred.
  for (uint64_t Done = 0; Done < Count;) {
    uint64_t Blocks = std::min(ChunkBlocks, Count - Done);
    size_t Bytes = Blocks * BlockSize, At = Done * BlockSize;
    EFI_STATUS Status;
    if (Read != nullptr) {
      Status = ReadBlocks(MediaId, Lba + Done, Bytes, Bounce.Data());
      if (!EFI_ERROR(Status)) std::memcpy(Read + At, Bounce.Data(), Bytes);
    } else {
      std::memcpy(Bounce.Data(), Write + At, Bytes);
      Status = WriteBlocks(MediaId, Lba + Done, Bytes, Bounce.Data());
    }
    if (EFI_ERROR(Status)) return Status;
    Done += Blocks;
  }
  return EFI_SUCCESS;
}

// Splits the range into a partial first block, whole blocks and a partial last one. With 512-byte
// blocks, offset 500 and size 1100 give 12 bytes from block 0, blocks 1 and 2 whole, and 64 bytes
// of block 3.
EFI_STATUS PartitionChild::Transfer(UINT32 MediaId, UINT64 Offset, UINTN Size, uint8_t *Read, const uint8_t *Write) {
  EFI_STATUS Status = CheckMedia(MediaId, Write != nullptr);
  if (EFI_ERROR(Status)) return Status;
  const uint32_t BlockSize = mMedia.BlockSize;
  const uint64_t WindowBytes = (mMedia.LastBlock + 1) * BlockSize;
  // Compares against the space left instead of adding Offset and Size, a sum that could wrap.
  if (Offset > WindowBytes || Size > WindowBytes - Offset) return EFI_INVALID_PARAMETER;

  AlignedBuffer Block(BlockSize, mMedia.IoAlign);
  // A block only partly covered: read it whole, then take or replace the covered bytes.
  auto Partial = [&](EFI_LBA Lba, size_t Skip, size_t Length, size_t At) {
    EFI_STATUS S = ReadBlocks(MediaId, Lba, BlockSize, Block.Data());
    if (EFI_ERROR(S)) return S;
    if (Read != nullptr) {
      std::memcpy(Read + At, Block.Data() + Skip, Length);
      return EFI_SUCCESS;
    }
    // The block was read first so that the bytes around the written range go back unchanged.
    std::memcpy(Block.Data() + Skip, Write + At, Length);
    return WriteBlocks(MediaId, Lba, BlockSize, Block.Data());
  };

  EFI_LBA Lba = Offset / BlockSize;
  size_t Skip = size_t(Offset % BlockSize), Done = 0;
  // An empty request at an unaligned offset must not reach Partial, which would read a block, and
  // on a write rewrite it, for nothing.
  if (Skip != 0 && Size != 0) {
    // The minimum covers a range that ends inside its first block: offset 10 and size 20 give 20
    // bytes, and nothing is left for the later steps.
    size_t Length = std::min<size_t>(BlockSize - Skip, Size);
    Status = Partial(Lba++, Skip, Length, 0);
    if (EFI_ERROR(Status)) return Status;
    Done = Length;
  }
  uint64_t Whole = (Size - Done) / BlockSize;
  // A null pointer is passed on as null, not advanced by Done, because WholeBlocks reads the
  // direction from it.
  Status = WholeBlocks(MediaId, Lba, Whole, Read != nullptr ? Read + Done : nullptr,
                       Write != nullptr ? Write + Done : nullptr);
  if (EFI_ERROR(Status)) return Status;
  Lba += Whole;
  Done += Whole * BlockSize;
  if (Done == Size) return EFI_SUCCESS;
  // Less than one block remains here, and it starts on a block boundary, so nothing is skipped.
  return Partial(Lba, 0, Size - Done, Done);
}

} // namespace qv::host
