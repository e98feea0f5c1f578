/*
 * Validates, measures, joins, splits and compares UEFI device paths, which are runs of
 * variable-length nodes closed by an End-Entire node. ValidateDevicePath walks the bytes and
 * checks each length before stepping over it; GetDevicePathSize wraps it and turns a failure into
 * 0. The functions that copy or compare whole paths measure them that way first, and only then use
 * the plain node walk, which has no checks of its own. Builders add up the final size, allocate
 * once and copy node bytes, so the inputs stay unmodified and the new pool block belongs to the
 * caller.
 */
#include "kit/DevicePathLib.h"

#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

// A node header keeps its length in two bytes, so 65535 is the longest node that can be described.
constexpr UINTN MAX_NODE_LENGTH = 0xFFFF;

const UINT8 *AsBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) { return reinterpret_cast<const UINT8 *>(Path); }

// The size of the first instance without its end node, and that end node; trusts a validated path.
UINTN InstanceBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL **End) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  // Both end types stop the walk, so nodes of 12 and 6 bytes before an End-Instance node give 18,
  // whatever follows. The step relies on nonzero lengths, which is why callers validate first.
  while (!IsDevicePathEndType(Node))
    Node = NextDevicePathNode(Node);
  *End = Node;
  return (UINTN)(AsBytes(Node) - AsBytes(Path));
}

// Counts CHAR16 units without the terminator; a caller that needs bytes adds 1 and scales.
UINTN StrLen16(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0)
    ++Length;
  return Length;
}

// Writes Body followed by an End-Entire node into a new allocation.
EFI_DEVICE_PATH_PROTOCOL *TerminatedCopy(const VOID *Body, UINTN BodySize) {
  // BodySize may be 0, which gives a path made of the end node alone.
  auto *Path = static_cast<UINT8 *>(AllocatePool(BodySize + END_DEVICE_PATH_LENGTH));
  if (Path == nullptr) return nullptr;
  CopyMem(Path, Body, BodySize);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path + BodySize));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

} // namespace

EFI_STATUS ValidateDevicePath(const VOID *Bytes, UINTN MaxSize, UINTN *Size) {
  if (Bytes == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 *Base = static_cast<const UINT8 *>(Bytes);
  UINTN Offset = 0;
  // A whole header must fit before its length is read. Offset never passes MaxSize, because a
  // longer node is rejected below, so the unsigned subtraction cannot wrap. A 6-byte node plus the
  // end node passes with MaxSize 10; with 9, only 3 bytes remain and the walk fails.
  while (MaxSize - Offset >= END_DEVICE_PATH_LENGTH) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Base + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    // A length of 0 would keep the loop on the same node forever.
    if (Length < END_DEVICE_PATH_LENGTH || Length > MaxSize - Offset) return EFI_INVALID_PARAMETER;
    Offset += Length;
    if (!IsDevicePathEndType(Node)) continue;
    // Bytes after the End-Entire node are not looked at, so the buffer may be larger than the
    // path.
    if (IsDevicePathEnd(Node)) {
      *Size = Offset;
      return EFI_SUCCESS;
    }
    if (!IsDevicePathEndInstance(Node)) return EFI_INVALID_PARAMETER;
  }
  // The bytes ran out before an End-Entire node; *Size has not been written.
  return EFI_INVALID_PARAMETER;
}

UINTN GetDevicePathSizeBounded(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize) {
  UINTN Size = 0;
  // 0 cannot be mistaken for a real size, since even an empty path has its 4-byte end node.
  if (EFI_ERROR(ValidateDevicePath(Path, MaxSize, &Size))) return 0;
  return Size;
}

// Subtracting the address of Path from the limit keeps the walk from wrapping past the top of
// memory.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The address space is the only bound a caller without a size can give.
  return GetDevicePathSizeBounded(Path, ~(UINTN)0 - (UINTN)Path);
}

EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = GetDevicePathSize(Path);
  if (Size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Size, Path));
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second) {
  // A null path is given the size of a lone end node, so its body comes to 0 bytes. Sizes 22 and
  // 16 give 18 + 16 = 34 bytes. When First has several instances, Second's nodes extend the last
  // one.
  UINTN FirstSize = First != nullptr ? GetDevicePathSize(First) : END_DEVICE_PATH_LENGTH;
  UINTN SecondSize = Second != nullptr ? GetDevicePathSize(Second) : END_DEVICE_PATH_LENGTH;
  if (FirstSize == 0 || SecondSize == 0) return nullptr;
  // First loses its End-Entire node; Second keeps its own.
  UINTN FirstBody = FirstSize - END_DEVICE_PATH_LENGTH;
  auto *Path = static_cast<UINT8 *>(AllocatePool(FirstBody + SecondSize));
  if (Path == nullptr) return nullptr;
  if (First != nullptr) CopyMem(Path, First, FirstBody);
  if (Second != nullptr) {
    CopyMem(Path + FirstBody, Second, SecondSize);
  } else {
    SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path + FirstBody));
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) return AppendDevicePath(Path, nullptr);
  // Only this one node is copied, so Node may point into the middle of a longer path.
  UINTN NodeLength = DevicePathNodeLength(Node);
  if (NodeLength < END_DEVICE_PATH_LENGTH) return nullptr;
  UINTN PathSize = Path != nullptr ? GetDevicePathSize(Path) : END_DEVICE_PATH_LENGTH;
  if (PathSize == 0) return nullptr;
  UINTN PathBody = PathSize - END_DEVICE_PATH_LENGTH;
  // A 22-byte Path and a 10-byte Node need 18 + 10 + 4 = 32 bytes.
  auto *Result = static_cast<UINT8 *>(AllocatePool(PathBody + NodeLength + END_DEVICE_PATH_LENGTH));
  if (Result == nullptr) return nullptr;
  if (Path != nullptr) CopyMem(Result, Path, PathBody);
  CopyMem(Result + PathBody, Node, NodeLength);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result + PathBody + NodeLength));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                   const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Instance == nullptr) return nullptr;
  if (Path == nullptr) return DuplicateDevicePath(Instance);
  UINTN PathSize = GetDevicePathSize(Path);
  UINTN InstanceSize = GetDevicePathSize(Instance);
  if (PathSize == 0 || InstanceSize == 0) return nullptr;
  // Both end nodes are kept, so the sizes simply add up. With a 22-byte Path the separator starts
  // at offset 18, and only its SubType byte, at 19, has to change.
  auto *Result = static_cast<UINT8 *>(AllocatePool(PathSize + InstanceSize));
  if (Result == nullptr) return nullptr;
  CopyMem(Result, Path, PathSize);
  CopyMem(Result + PathSize, Instance, InstanceSize);
  // Path's End-Entire node becomes the separator between the two instances.
  Result[PathSize - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}

EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Path == nullptr || *Path == nullptr || Size == nullptr) return nullptr;
  // The whole remaining path is checked, so damage in a later instance already fails the call for
  // the first one.
  if (GetDevicePathSize(*Path) == 0) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *End = nullptr;
  UINTN BodySize = InstanceBodySize(*Path, &End);
  // The copy gets an End-Entire node even where the source has a separator, so it stands as a path
  // of its own.
  EFI_DEVICE_PATH_PROTOCOL *Instance = TerminatedCopy(*Path, BodySize);
  if (Instance == nullptr) return nullptr;
  *Size = BodySize + END_DEVICE_PATH_LENGTH;
  *Path = IsDevicePathEnd(End) ? nullptr : NextDevicePathNode(End);
  return Instance;
}

BOOLEAN IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (GetDevicePathSize(Path) == 0) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *End = nullptr;
  (void)InstanceBodySize(Path, &End);
  return IsDevicePathEndInstance(End);
}

EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < END_DEVICE_PATH_LENGTH) return nullptr;
  auto *Node = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateZeroPool(Length));
  if (Node == nullptr) return nullptr;
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
  return Node;
}

BOOLEAN CompareDevicePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  if (A == nullptr || B == nullptr) return A == B;
  UINTN SizeA = GetDevicePathSize(A);
  // Testing SizeA for 0 covers B too: a malformed B measures 0 and then differs from SizeA.
  if (SizeA == 0 || SizeA != GetDevicePathSize(B)) return FALSE;
  return CompareMem(A, B, SizeA) == 0;
}

BOOLEAN DevicePathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix) {
  if (GetDevicePathSize(Path) == 0 || GetDevicePathSize(Prefix) == 0) return FALSE;
  // Both cursors move together; the equal lengths required below keep them on matching nodes. An
  // empty Prefix skips the loop and matches.
  for (; !IsDevicePathEndType(Prefix); Prefix = NextDevicePathNode(Prefix), Path = NextDevicePathNode(Path)) {
    if (IsDevicePathEndType(Path)) return FALSE;
    UINTN Length = DevicePathNodeLength(Prefix);
    // Lengths are compared first, so CompareMem stays inside the node of Path.
    if (Length != DevicePathNodeLength(Path) || CompareMem(Path, Prefix, Length) != 0) return FALSE;
  }
  return TRUE;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle) {
  if (Handle == nullptr || gBS == nullptr) return nullptr;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Interface))) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  if (FileName == nullptr) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (Device != nullptr) {
    DevicePath = DevicePathFromHandle(Device);
    // A device without a path fails here; going on with null would yield a path holding the file
    // node alone.
    if (DevicePath == nullptr) return nullptr;
  }
  UINTN NameBytes = (StrLen16(FileName) + 1) * sizeof(CHAR16);
  // Keeps the sum of header and name within 16 bits, so the cast to UINT16 below loses nothing.
  if (NameBytes > MAX_NODE_LENGTH - SIZE_OF_FILEPATH_DEVICE_PATH) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Node(
      CreateDeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(SIZE_OF_FILEPATH_DEVICE_PATH + NameBytes)));
  if (!Node) return nullptr;
  CopyMem(reinterpret_cast<UINT8 *>(Node.Get()) + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameBytes);
  // The append copies the node's bytes, so the result does not depend on the temporary node.
  return AppendDevicePathNode(DevicePath, Node.Get());
}
