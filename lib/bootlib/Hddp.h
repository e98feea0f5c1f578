// The "HDDP" short-form cache: a multi-instance device path holding the full paths of the partitions
// that short forms were last searched for, most recent find first, as the UEFI boot manager
// convention for partition short forms keeps it. Everything here is pure: bytes in, result out.
#pragma once

#include "uefi/Uefi.h"

constexpr EFI_GUID gQvHddpVariableGuid = {0xfab7e9e1, 0x39dd, 0x4f2b, {0x84, 0x08, 0xe2, 0x0e, 0x90, 0x6c, 0xb6, 0xde}};
inline constexpr CHAR16 QV_HDDP_VARIABLE_NAME[] = u"HDDP";
// NV and BS only, the boot manager's own convention for this variable. A store refuses a rewrite
// with other attributes, so a copy stored with any other set is deleted before it is written again.
constexpr UINT32 QV_HDDP_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN QV_HDDP_MAX_INSTANCES = 12;

// One instance of a well-formed cache: its nodes, without the node that ends it.
struct QV_HDDP_INSTANCE {
  const EFI_DEVICE_PATH_PROTOCOL *Nodes;
  UINTN Size;
};

// TRUE when Bytes are one or more device path instances, every node at least 4 bytes and inside
// Size, and the End-Entire node of the last one ends the data exactly.
BOOLEAN IsHddpWellFormed(const VOID *Bytes, UINTN Size);

// The instance at *Offset of a well-formed cache; *Offset moves past its end node.
//   TRUE   *Instance written.
//   FALSE  no instance starts at *Offset (the end of the cache), or an argument is null.
BOOLEAN NextHddpInstance(const VOID *Bytes, UINTN Size, UINTN *Offset, QV_HDDP_INSTANCE *Instance);

// The first hard-drive media node among Size bytes of nodes (stopping at an end node); null when
// there is none, or when a node would run past Size. A hard-drive node shorter than its fields
// counts as none.
const HARDDRIVE_DEVICE_PATH *FindHardDriveNode(const VOID *Nodes, UINTN Size);

// Whether two hard-drive nodes name the same partition: equal partition format and signature type,
// then for GPT (signature type 2) the same 16-byte GUID, for MBR (signature type 1) the same 32-bit
// disk signature and partition number, since an MBR signature names the disk, not the partition.
// Any other signature type never matches.
BOOLEAN HardDriveNodesMatch(const HARDDRIVE_DEVICE_PATH *A, const HARDDRIVE_DEVICE_PATH *B);

// Index of the first instance of a well-formed cache whose first hard-drive node matches Partition;
// -1 when none does or an argument is null.
INTN FindHddpInstance(const VOID *Bytes, UINTN Size, const HARDDRIVE_DEVICE_PATH *Partition);

// Bytes a cache with Front put in front of it can take: Front, its end node and all of Size.
constexpr UINTN HddpWithFrontMaxSize(UINTN Size, UINTN FrontSize) { return FrontSize + 4 + Size; }

// Writes to Out the cache that has Front (instance nodes without an end node) first, followed by the
// instances of the well-formed cache Bytes that differ from Front, in their order, at most
// QV_HDDP_MAX_INSTANCES in all. Bytes may be null with Size 0 (an empty cache).
//   EFI_SUCCESS            *Written bytes of Out hold the new cache.
//   EFI_INVALID_PARAMETER  Front, Out or Written null, Front not whole nodes without an end node,
//                          or Bytes not well formed.
//   EFI_BUFFER_TOO_SMALL   OutSize is below what the result needs; nothing written.
[[nodiscard]] EFI_STATUS PutHddpInstanceInFront(const VOID *Bytes, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *Front,
                                                UINTN FrontSize, VOID *Out, UINTN OutSize, UINTN *Written);
