/*
 * Walks and rebuilds a packed run of device path instances, each a chain of nodes that carry their
 * own length, closed by an end node. NextHddpInstance cuts the bytes into instances, and
 * FindHddpInstance compares the hard-drive node of each with the wanted partition.
 * PutHddpInstanceInFront lists the instances to keep in an HDDP_PLAN and copies them once the size
 * is known to fit. Instances only point into the caller's bytes, which must stay in place while
 * they are used.
 */
#include "bootlib/Hddp.h"

#include "kit/DevicePathLib.h"
#include "kit/Memory.h"

namespace {

const UINT8 *AsBytes(const VOID *Pointer) { return static_cast<const UINT8 *>(Pointer); }

const EFI_DEVICE_PATH_PROTOCOL *NodeAt(const VOID *Base, UINTN Offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(AsBytes(Base) + Offset);
}

BOOLEAN SameInstance(const QV_HDDP_INSTANCE &A, const EFI_DEVICE_PATH_PROTOCOL *Nodes, UINTN Size) {
  return A.Size == Size && CompareMem(A.Nodes, Nodes, Size) == 0;
}

VOID WriteEndNode(UINT8 *At, UINT8 SubType) {
  auto *End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(At);
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = SubType;
  SetDevicePathNodeLength(End, END_DEVICE_PATH_LENGTH);
}

// The instances the new cache is made of: Front, then the kept cached ones.
struct HDDP_PLAN {
  QV_HDDP_INSTANCE Instances[QV_HDDP_MAX_INSTANCES];
  UINTN Count = 0;
  UINTN Bytes = 0;

  // Does not check for room: the caller tests Count before adding a cached instance. Bytes
  // includes the end node that will be written after each body.
  VOID Add(const QV_HDDP_INSTANCE &Instance) {
    Instances[Count++] = Instance;
    Bytes += Instance.Size + END_DEVICE_PATH_LENGTH;
  }
};

// Nodes that fill Size exactly, none of them an end node: what one instance holds before its end.
BOOLEAN IsInstanceBody(const VOID *Nodes, UINTN Size) {
  for (UINTN At = 0; At < Size;) {
    if (Size - At < END_DEVICE_PATH_LENGTH) return FALSE;
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Nodes, At);
    UINTN Length = DevicePathNodeLength(Node);
    // A length below the 4-byte header is refused first, since a length of 0 would keep the loop
    // at the same node.
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - At || IsDevicePathEndType(Node)) return FALSE;
    At += Length;
  }
  return TRUE;
}

} // namespace

BOOLEAN IsHddpWellFormed(const VOID *Bytes, UINTN Size) {
  UINTN PathSize = 0;
  if (EFI_ERROR(ValidateDevicePath(Bytes, Size, &PathSize))) return FALSE;
  // Data left over after the path's end makes PathSize smaller than Size, and the cache is
  // refused.
  return PathSize == Size ? TRUE : FALSE;
}

BOOLEAN NextHddpInstance(const VOID *Bytes, UINTN Size, UINTN *Offset, QV_HDDP_INSTANCE *Instance) {
  if (Bytes == nullptr || Offset == nullptr || Instance == nullptr) return FALSE;
  UINTN Start = *Offset;
  // At <= Size comes first because an *Offset beyond Size would make the unsigned Size - At wrap
  // to a huge value.
  for (UINTN At = Start; At <= Size && Size - At >= END_DEVICE_PATH_LENGTH;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Bytes, At);
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - At) return FALSE;
    // The end node is stepped over but not counted: nodes of 12 and 42 bytes from offset 0 give an
    // instance of 54 bytes and a new offset of 58.
    if (IsDevicePathEndType(Node)) {
      *Instance = {NodeAt(Bytes, Start), At - Start};
      *Offset = At + Length;
      return TRUE;
    }
    At += Length;
  }
  return FALSE;
}

const HARDDRIVE_DEVICE_PATH *FindHardDriveNode(const VOID *Nodes, UINTN Size) {
  if (Nodes == nullptr) return nullptr;
  for (UINTN At = 0; At <= Size && Size - At >= END_DEVICE_PATH_LENGTH;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = NodeAt(Nodes, At);
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - At || IsDevicePathEndType(Node)) return nullptr;
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
      // The search stops at the first hard-drive node even when it is too short; a later one is
      // not tried.
      return Length >= sizeof(HARDDRIVE_DEVICE_PATH) ? reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node) : nullptr;
    }
    At += Length;
  }
  return nullptr;
}

BOOLEAN HardDriveNodesMatch(const HARDDRIVE_DEVICE_PATH *A, const HARDDRIVE_DEVICE_PATH *B) {
  if (A == nullptr || B == nullptr) return FALSE;
  if (A->MBRType != B->MBRType || A->SignatureType != B->SignatureType) return FALSE;
  switch (A->SignatureType) {
  case SIGNATURE_TYPE_GUID:
    return CompareMem(A->Signature, B->Signature, sizeof(A->Signature)) == 0 ? TRUE : FALSE;
  case SIGNATURE_TYPE_MBR:
    // An MBR signature fills only the first 4 bytes of the field, so the rest is left out of the
    // comparison.
    return CompareMem(A->Signature, B->Signature, sizeof(UINT32)) == 0 && A->PartitionNumber == B->PartitionNumber
               ? TRUE
               : FALSE;
  default:
    return FALSE;
  }
}

INTN FindHddpInstance(const VOID *Bytes, UINTN Size, const HARDDRIVE_DEVICE_PATH *Partition) {
  if (Bytes == nullptr || Partition == nullptr) return -1;
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Instance;
  for (INTN Index = 0; NextHddpInstance(Bytes, Size, &Offset, &Instance); ++Index) {
    // An instance without a hard-drive node gives null, which never matches, but it still takes up
    // an index.
    if (HardDriveNodesMatch(FindHardDriveNode(Instance.Nodes, Instance.Size), Partition)) return Index;
  }
  return -1;
}

EFI_STATUS PutHddpInstanceInFront(const VOID *Bytes, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *Front, UINTN FrontSize,
                                  VOID *Out, UINTN OutSize, UINTN *Written) {
  if (Front == nullptr || FrontSize == 0 || Out == nullptr || Written == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsInstanceBody(Front, FrontSize)) return EFI_INVALID_PARAMETER;
  if (Size != 0 && !IsHddpWellFormed(Bytes, Size)) return EFI_INVALID_PARAMETER;

  HDDP_PLAN Plan;
  Plan.Add({Front, FrontSize});
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Cached;
  // A cached copy of Front is skipped and uses no slot: cache A, B, C with Front B becomes B, A,
  // C. Once the plan is full, the instances at the cache's tail drop out.
  while (Size != 0 && Plan.Count < QV_HDDP_MAX_INSTANCES && NextHddpInstance(Bytes, Size, &Offset, &Cached)) {
    if (!SameInstance(Cached, Front, FrontSize)) Plan.Add(Cached);
  }
  if (OutSize < Plan.Bytes) return EFI_BUFFER_TOO_SMALL;

  // Out may not overlap the sources, so it is written only once the plan is complete.
  UINT8 *Cursor = static_cast<UINT8 *>(Out);
  for (UINTN Index = 0; Index < Plan.Count; ++Index) {
    CopyMem(Cursor, Plan.Instances[Index].Nodes, Plan.Instances[Index].Size);
    Cursor += Plan.Instances[Index].Size;
    // End nodes are written anew because an instance's place may change: an End-Entire node kept
    // from the old last instance would cut the path short in the middle.
    BOOLEAN Last = Index + 1 == Plan.Count;
    WriteEndNode(Cursor, Last ? END_ENTIRE_DEVICE_PATH_SUBTYPE : END_INSTANCE_DEVICE_PATH_SUBTYPE);
    Cursor += END_DEVICE_PATH_LENGTH;
  }
  *Written = Plan.Bytes;
  return EFI_SUCCESS;
}
