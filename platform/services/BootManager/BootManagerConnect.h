// How much of the machine the boot manager connects: everything on the full path, and on the fast
// path only the devices fast boot can start, the rest once something else has to be booted.
#pragma once

#include "uefi/Uefi.h"

// Connects every controller, recursively, until a pass adds no handle.
VOID ConnectEveryController();

// Connects the controllers along the path of each entry of the maker's UEFI list that fast boot may
// start (not USB, not BBS, not network), so that its Block I/O handle and file system are there. A
// short-form path is expanded first. An unreadable list connects nothing.
VOID ConnectInternalDiskPaths();

// TRUE when FAST_BOOT_PROTOCOL is installed and its fast-path test holds now.
BOOLEAN IsFastBootArmed();
