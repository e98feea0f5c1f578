// Device paths as text, in the forms OVMF's device-path text protocols print and parse.
#pragma once

#include "uefi/DevicePath.h"

// The text of a trusted, terminated path (instances separated by ","), in a pool allocation the
// caller frees; null when Path is null or malformed, or the pool is exhausted. DisplayOnly selects
// the shorter forms some nodes have; AllowShortcuts is accepted for the protocol and ignored.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
// The text of one node, trusting its length; null when Node is null, its length is below 4, or the
// pool is exhausted. An End-Instance node prints ",".
CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
// The text of untrusted bytes, which are validated first and never read beyond Size; null when the
// bytes are not a well-formed path or the pool is exhausted.
CHAR16 *ConvertDevicePathBytesToText(const VOID *Bytes, UINTN Size, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// The path a text describes, in a pool allocation the caller frees; null when Text is null, names a
// node with malformed arguments, or the pool is exhausted. Text that names no known node is a file
// path node, as in OVMF.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *Text);
// The node one node's text describes, followed by an End-Entire node so the result is also a
// one-node path; null as for ConvertTextToDevicePath, or when Text holds more than one node.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDeviceNode(const CHAR16 *Text);
