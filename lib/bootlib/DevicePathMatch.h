// Device-path tests shared by every driver that links the boot library: the platform-to-option
// match rule and the classifiers of options and paths.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// A (a platform device's or a stored path) against B (an option's path). Every PCI node of A must be
// met in order by a PCI node of B with the same device and function (the k-th of A by the k-th of
// B, so a device behind a bridge is not the root bus's device of that number); then, when Loose,
// both ending in IPv4, both in IPv6, or both holding a Wi-Fi node is a match; otherwise A's nodes
// (its end node ignored) must occur as one contiguous run of B. A malformed or empty A, or a
// malformed B, never matches.
BOOLEAN DevicePathMatches(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, BOOLEAN Loose);
// DevicePathMatches for paths held in buffers of known size: a path with a node running past its
// buffer is malformed. Only the first instance of each path takes part.
BOOLEAN DevicePathMatchesBounded(const VOID *A, UINTN ASize, const VOID *B, UINTN BSize, BOOLEAN Loose);

// How far the functions here follow a path given without a size: no load option path is longer,
// since its list length is 16 bits.
constexpr UINTN QV_DEVICE_PATH_MAX_SIZE = 0x10000;

// The tests below look at the first instance of a path and are FALSE (or null) for a null option or
// path, or a path malformed within QV_DEVICE_PATH_MAX_SIZE. A node too short for the fields a test
// reads does not count as that kind of node.

// A BBS option with a BBS index of 18, 19 or 20; otherwise a path holding a USB or USB class node.
BOOLEAN IsUsbOption(const QV_LOAD_OPTION *Option);
// The last node before the end is IPv4 or IPv6.
BOOLEAN IsNetworkPath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The path starts with a BBS node of device type 6 (network).
BOOLEAN IsBbsNetworkEntry(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN IsWiFiPath(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The first SATA / NVMe namespace node of Path, or null.
const SATA_DEVICE_PATH *FindSataNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
const NVME_NAMESPACE_DEVICE_PATH *FindNvmeNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Whether setup's CD-ROM / USB switches let Option be toggled and booted: a USB option when the USB
// switch (QV_BootOptions byte 5) is on or it is a network entry; another removable-media (class 1)
// option when it is a network entry or the CD-ROM switch (byte 4) is on; any other option always.
// An unreadable QV_BootOptions, or a byte past its stored size, counts as a switch that is off.
BOOLEAN IsOptionSwitchAllowed(const QV_LOAD_OPTION *Option);
// TRUE when byte Index of QV_BootOptions is nonzero; an unreadable variable or a byte past its
// stored size is a switch that is off.
BOOLEAN BootOptionsByteSet(UINTN Index);
