// Finding the bootable devices and reconciling them with the stored Boot#### options.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// Every bootable device present now, as candidates (fixed disks, removable disks, non-block file
// systems, then network devices when setup allows network boot). Caller frees with FreeLoadOptions.
// Null with *Count 0 when there is none.
QV_LOAD_OPTION *EnumerateBootCandidates(UINTN *Count);

// Reconciles the candidates with the stored options (create, rename, restore, remove); does
// nothing unless the full-boot marker is installed. Ends with the hook set below, if any.
VOID RefreshBootOptions();
// What runs at the end of RefreshBootOptions in this image (the boot order core: the legacy option
// refresh). Null for none.
VOID SetBootRefreshDoneHook(VOID (*Hook)());

// Replaces *Path, a short-form path (hard-drive media node first), with the full path of the
// partition it names, through the "HDDP" cache or a search. *Path becomes null when the partition is
// not found; the old path is freed either way.
VOID ExpandShortFormPath(EFI_DEVICE_PATH_PROTOCOL **Path);

// Reads the image an option's path names, for launching. *Path may be replaced by the full path the
// image was found at. A new pool buffer (caller frees) with *Size, or null.
VOID *LocateBootImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);
