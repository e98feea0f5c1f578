// Expanding a short-form path to the full path of the partition it names, through the "HDDP" cache
// first and a search of the machine's partitions after.
#include "bootlib/ShortForm.h"

#include "bootlib/BootEnumeration.h"
#include "bootlib/Hddp.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"

namespace {

// The cache as stored: its bytes (empty when missing or malformed) and the attributes it has.
struct HDDP_STORED {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  BOOLEAN Exists = FALSE;
};

// What a short form is made of: its hard-drive node, and the nodes after it (end node included).
struct SHORT_FORM {
  const HARDDRIVE_DEVICE_PATH *Partition;
  const EFI_DEVICE_PATH_PROTOCOL *Rest;
  UINTN RestSize;
};

// A cache that is no well-formed device path is deleted and counts as empty.
VOID ReadHddp(HDDP_STORED *Cache) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  if (gRT->GetVariable(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid, &Attributes, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL)
    return;
  PoolPtr<UINT8> Bytes(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Bytes) return;
  if (EFI_ERROR(gRT->GetVariable(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid, &Attributes, &Size, Bytes.Get()))) return;
  if (!IsHddpWellFormed(Bytes.Get(), Size)) {
    (void)DeleteVariable(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid);
    return;
  }
  Cache->Bytes = static_cast<PoolPtr<UINT8> &&>(Bytes);
  Cache->Size = Size;
  Cache->Attributes = Attributes;
  Cache->Exists = TRUE;
}

// Writes the cache only when its bytes change. A copy stored with other attributes goes first,
// since the store refuses to rewrite a variable with attributes other than its own.
VOID WriteHddp(HDDP_STORED *Cache, PoolPtr<UINT8> Bytes, UINTN Size) {
  if (Cache->Exists && Cache->Size == Size && CompareMem(Cache->Bytes.Get(), Bytes.Get(), Size) == 0) return;
  if (Cache->Exists && Cache->Attributes != QV_HDDP_ATTRIBUTES)
    (void)DeleteVariable(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid);
  if (EFI_ERROR(gRT->SetVariable(QV_HDDP_VARIABLE_NAME, &gQvHddpVariableGuid, QV_HDDP_ATTRIBUTES, Size, Bytes.Get())))
    return;
  Cache->Bytes = static_cast<PoolPtr<UINT8> &&>(Bytes);
  Cache->Size = Size;
  Cache->Attributes = QV_HDDP_ATTRIBUTES;
  Cache->Exists = TRUE;
}

VOID PutInFront(HDDP_STORED *Cache, const EFI_DEVICE_PATH_PROTOCOL *Front, UINTN FrontSize) {
  UINTN Capacity = HddpWithFrontMaxSize(Cache->Size, FrontSize);
  PoolPtr<UINT8> Updated(static_cast<UINT8 *>(AllocatePool(Capacity)));
  UINTN Written = 0;
  if (!Updated || EFI_ERROR(PutHddpInstanceInFront(Cache->Bytes.Get(), Cache->Size, Front, FrontSize, Updated.Get(),
                                                   Capacity, &Written)))
    return;
  WriteHddp(Cache, static_cast<PoolPtr<UINT8> &&>(Updated), Written);
}

// Nodes (without an end node) followed by a path that ends with one.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Join(const VOID *Nodes, UINTN NodesSize, const VOID *Rest, UINTN RestSize) {
  PoolPtr<UINT8> Joined(static_cast<UINT8 *>(AllocatePool(NodesSize + RestSize)));
  if (!Joined) return {};
  CopyMem(Joined.Get(), Nodes, NodesSize);
  CopyMem(Joined.Get() + NodesSize, Rest, RestSize);
  return PoolPtr<EFI_DEVICE_PATH_PROTOCOL>(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined.Release()));
}

// The first cached partition that matches and can be connected. A hit leaves the cache as it is:
// when two short-form options live on different cached partitions, moving each hit to the front would
// swap the two on every boot and rewrite the variable each time, so an unchanged machine would never
// stop writing. Only a partition that had to be searched for goes to the front (ExpandBySearch), which
// still keeps the newest finds first and lets the twelve-instance cap drop the oldest.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ExpandThroughCache(const HDDP_STORED *Cache, const SHORT_FORM &Short) {
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Instance;
  while (NextHddpInstance(Cache->Bytes.Get(), Cache->Size, &Offset, &Instance)) {
    if (!HardDriveNodesMatch(FindHardDriveNode(Instance.Nodes, Instance.Size), Short.Partition)) continue;
    EFI_DEVICE_PATH_PROTOCOL End;
    SetDevicePathEndNode(&End);
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Partition = Join(Instance.Nodes, Instance.Size, &End, sizeof(End));
    if (!Partition || !ConnectDevicePathTo(Partition.Get(), &EFI_BLOCK_IO_PROTOCOL::Guid)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full = Join(Instance.Nodes, Instance.Size, Short.Rest, Short.RestSize);
    return Full;
  }
  return {};
}

// The device path of the first Block I/O handle whose partition matches, or null.
const EFI_DEVICE_PATH_PROTOCOL *FindPartitionHandle(const HARDDRIVE_DEVICE_PATH *Partition, UINTN *NodesSize) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_BLOCK_IO_PROTOCOL>(&Handles, &Count))) return nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handles.Get()[Index]);
    UINTN Size = GetDevicePathSize(Path);
    if (Size == 0 || !HardDriveNodesMatch(FindHardDriveNode(Path, Size), Partition)) continue;
    *NodesSize = Size - END_DEVICE_PATH_LENGTH;
    return Path;
  }
  return nullptr;
}

// A search of the partitions there are, and once more after connecting everything.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ExpandBySearch(HDDP_STORED *Cache, const SHORT_FORM &Short) {
  UINTN NodesSize = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Found = FindPartitionHandle(Short.Partition, &NodesSize);
  if (Found == nullptr) {
    ConnectAllControllers();
    Found = FindPartitionHandle(Short.Partition, &NodesSize);
  }
  if (Found == nullptr) return {};
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full = Join(Found, NodesSize, Short.Rest, Short.RestSize);
  if (Full) PutInFront(Cache, Found, NodesSize);
  return Full;
}

} // namespace

BOOLEAN IsShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = GetDevicePathSize(Path);
  if (Size == 0) return FALSE;
  const HARDDRIVE_DEVICE_PATH *First = FindHardDriveNode(Path, Size);
  return First != nullptr && reinterpret_cast<const VOID *>(First) == Path ? TRUE : FALSE;
}

VOID ExpandShortFormPath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  if (Path == nullptr || *Path == nullptr || !IsShortFormPath(*Path)) return;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Given(*Path);
  *Path = nullptr;
  if (gRT == nullptr || gBS == nullptr) return;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = NextDevicePathNode(Given.Get());
  SHORT_FORM Short = {reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Given.Get()), Rest, GetDevicePathSize(Rest)};

  HDDP_STORED Cache;
  ReadHddp(&Cache);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full = ExpandThroughCache(&Cache, Short);
  if (!Full) Full = ExpandBySearch(&Cache, Short);
  *Path = Full.Release();
}
