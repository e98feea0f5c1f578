// Finding the bootable devices and reconciling them with the stored Boot#### options.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// Every bootable device present now, as candidates (fixed disks, removable disks, non-block file
// systems, then network devices when setup allows network boot): number unassigned, type boot,
// LOAD_OPTION_ACTIVE, TagData the device class << 3 and no optional data (the refresh adds the
// auto-created marker before it compares). Devices the boot device filter refuses, without a device
// path or without a description are left out. Caller frees with FreeLoadOptions. Null with *Count 0
// when there is none.
QV_LOAD_OPTION *EnumerateBootCandidates(UINTN *Count);

// Reconciles the candidates with the stored options (create, rename, restore, remove); does
// nothing unless the full-boot marker is installed. Ends with the hook set below, if any.
VOID RefreshBootOptions();
// What runs at the end of RefreshBootOptions in this image (the boot order core: the legacy option
// refresh). Null for none.
VOID SetBootRefreshDoneHook(VOID (*Hook)());

// Writes Option as WriteLoadOption does, unless its variable already holds exactly the image it would
// write; then nothing is written and only TagSignature is set. Returns as WriteLoadOption, and
// EFI_SUCCESS for an option already stored.
[[nodiscard]] EFI_STATUS UpdateLoadOption(QV_LOAD_OPTION *Option);

// Replaces *Path, a short-form path (hard-drive media node first), with the full path of the
// partition it names, through the "HDDP" cache or a search. *Path becomes null when the partition is
// not found; the old path is freed either way. A path that is not in short form is left as it is.
VOID ExpandShortFormPath(EFI_DEVICE_PATH_PROTOCOL **Path);

// Reads the image an option's path names, for launching: a short form is expanded, a USB class or
// WWID path is tried on each matching USB device, a firmware file path gets its volume, and when
// none of that reads a file, \EFI\BOOT\BOOTX64.EFI of a file system on the path's device (not
// one whose label the boot order service excludes) must be an EFI application for x64 or EBC.
// On success *Path is replaced by a new pool copy of the full path the image was read from (the old
// one freed), and the result is a new pool buffer (caller frees) of *Size bytes. Null when no image
// is found, with *Path and *Size untouched.
VOID *LocateBootImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size);

// Reads the file a full path names through the firmware volume, the file system or the Load File
// device (boot policy TRUE) the path leads to. A new pool buffer (caller frees) of *Size bytes, or
// null when no such protocol on the path gives the file.
VOID *ReadBootImageFile(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size);

// The number of a stored Boot#### equal to Key (IsSameOption's rule, attributes compared only when
// asked); with UnlistedOnly, options listed in BootOrder are passed over. FALSE when none is.
BOOLEAN FindStoredBootOption(const QV_LOAD_OPTION &Key, BOOLEAN CompareAttributes, BOOLEAN UnlistedOnly,
                             UINT16 *Number);

// Connects every USB host controller (PCI class 0x0C, subclass 0x03), recursively.
//   EFI_NOT_FOUND          no such controller.
//   anything else          the status of the last ConnectController.
EFI_STATUS ConnectUsbHostControllers();
