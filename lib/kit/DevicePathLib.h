// Device path walking, validation and building. Paths read from outside (variables, option ROMs,
// load options) go through ValidateDevicePath first; the unbounded helpers trust a validated path.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Status.h"

constexpr UINTN END_DEVICE_PATH_LENGTH = sizeof(EFI_DEVICE_PATH_PROTOCOL);

inline UINT8 DevicePathType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type; }
inline UINT8 DevicePathSubType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->SubType; }
// DevicePathNodeLength comes with the node definitions in uefi/DevicePath.h.

// The node that follows Node; trusts Node's length.
inline const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}
inline EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Node) + DevicePathNodeLength(Node));
}

// TRUE for End-Entire and End-Instance nodes.
inline BOOLEAN IsDevicePathEndType(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type == END_DEVICE_PATH_TYPE; }
// TRUE for the End-Entire node that terminates the whole path.
inline BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
// TRUE for the End-Instance node that separates the instances of a multi-instance path.
inline BOOLEAN IsDevicePathEndInstance(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// Returns the length stored, which is Length truncated to 16 bits.
inline UINT16 SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  Node->Length[0] = (UINT8)(Length & 0xFF);
  Node->Length[1] = (UINT8)((Length >> 8) & 0xFF);
  return (UINT16)Length;
}
inline VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, END_DEVICE_PATH_LENGTH);
}

// Pure check of untrusted bytes: every node is at least 4 bytes and lies inside the first MaxSize
// bytes, end-type nodes are End-Instance or End-Entire, and an End-Entire node ends the path.
// EFI_SUCCESS: *Size is the path size including its End-Entire node.
// EFI_INVALID_PARAMETER: Bytes or Size is null, or the path is malformed within MaxSize.
[[nodiscard]] EFI_STATUS ValidateDevicePath(const VOID *Bytes, UINTN MaxSize, UINTN *Size);

// Size including the End-Entire node; 0 when Path is null or malformed within MaxSize.
UINTN GetDevicePathSizeBounded(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxSize);
// Size including the End-Entire node, trusting that Path is terminated (a validated path);
// 0 when Path is null or has a node shorter than 4 bytes.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

// The functions below trust their path arguments the way GetDevicePathSize does. Each returned path
// is a new pool allocation the caller frees.

// A copy of Path; null when Path is null or malformed, or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// First's nodes followed by Second's (a null argument counts as an empty path, so two nulls give
// an End-Entire node alone); null when a path is malformed or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First,
                                           const EFI_DEVICE_PATH_PROTOCOL *Second);
// Path with Node added before its end (a null Path counts as empty, a null Node gives a copy);
// null when Path is malformed, Node is shorter than 4 bytes, or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                               const EFI_DEVICE_PATH_PROTOCOL *Node);
// Path and Instance as two instances of one path (a null Path gives a copy of Instance);
// null when Instance is null, a path is malformed, or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                   const EFI_DEVICE_PATH_PROTOCOL *Instance);
// A copy of the first instance of *Path, ending in End-Entire. On success *Size is the instance's
// size including its end node and *Path moves to the next instance, or to null after the last.
// Null (and nothing written) when Path, *Path or Size is null, *Path is malformed, or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *GetNextDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);
// TRUE when Path is well formed and holds more than one instance.
BOOLEAN IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *Path);
// A zero-filled node of Length bytes with its header set; null when Length < 4 or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *CreateDeviceNode(UINT8 Type, UINT8 SubType, UINT16 Length);

// TRUE when both are null, or both are well formed with the same size and bytes.
BOOLEAN CompareDevicePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);
// TRUE when Path begins with every node of Prefix's first instance (Prefix's end node is not
// compared, so a whole path is a prefix of itself and of its longer forms); FALSE when either is
// null or malformed.
BOOLEAN DevicePathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix);

// The device path installed on Handle (not a copy: the handle owns it); null when Handle is null,
// carries no device path, or the boot services are gone.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle);
// Device's path followed by a file path node for FileName, or the file node alone when Device is
// null; null when FileName is null or too long for one node, Device carries no device path, or the
// pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *FileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
