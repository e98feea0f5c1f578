// Device-path tests shared by every driver that links the boot library: the platform-to-option
// match rule and the classifiers of options and paths.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// A (a platform device's or a stored path) against B (an option's path). Every PCI node of A must be
// met in order by a PCI node of B with the same device and function; then, when Loose, both ending
// in IPv4, both in IPv6, or both holding a Wi-Fi node is a match; otherwise A's nodes (its end node
// ignored) must occur as one contiguous run of B. A malformed or empty A, or a malformed B, never
// matches.
BOOLEAN DevicePathMatches(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, BOOLEAN Loose);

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
// Whether setup's CD-ROM / USB switches let Option be toggled and booted.
BOOLEAN IsOptionSwitchAllowed(const QV_LOAD_OPTION *Option);
