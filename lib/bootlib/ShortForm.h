// Short-form paths (a hard-drive media node first, as operating systems write their boot entries)
// and the connecting their expansion needs; the image lookup connects through the same helpers.
#pragma once

#include "uefi/Uefi.h"

// Rounds of ConnectDevicePathTo at most: one per node a path can have between its root and its end.
constexpr UINTN QV_CONNECT_MAX_ROUNDS = 32;

// TRUE when Path is well formed and its first node is a hard-drive media node with all its fields.
BOOLEAN IsShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Connects every controller of the machine once, recursively. Drivers that a connection brings in
// are not chased with another round: the callers search once more, and that is all.
VOID ConnectAllControllers();

// Connects the controllers along Path, nearest the root first, until a handle carrying Protocol has
// the whole of Path as its device path. Stops when a round makes no progress.
//   TRUE   such a handle exists now.
//   FALSE  it does not, or Path or Protocol is null or the boot services are gone.
BOOLEAN ConnectDevicePathTo(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_GUID *Protocol);
