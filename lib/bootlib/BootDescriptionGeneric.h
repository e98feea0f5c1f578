// The generic description texts: what a device is called when it says nothing about itself, from
// its device path and a few facts about its handle. Pure: no service calls.
#pragma once

#include "uefi/Uefi.h"

// What the handle offers besides its path.
struct QV_GENERIC_DEVICE_FACTS {
  BOOLEAN RemovableMedia;     // its Block I/O media is removable (FALSE without Block I/O)
  BOOLEAN NonBlockFileSystem; // a Simple File System without Block I/O
};

inline constexpr CHAR16 QV_NON_BLOCK_BOOT_DEVICE_TEXT[] = u"UEFI Non-Block Boot Device";

// The text of the first row of the generic table that fits, for the device path in the first
// MaxSize bytes at Path (only its first instance is looked at). Rows in order: a non-block file
// system; "Floppy" (the first non-hardware node after the root is an ACPI floppy controller,
// PNP0604 or PNP0700); "Hard Drive" or "DVD/CDROM" (the last messaging node, logical-unit nodes
// after it ignored, is ATAPI or SATA; by RemovableMedia); "SCSI Device" and "USB Device" (that node
// is SCSI, or USB, USB class or USB WWID); "Hard Drive" or "Removable Disk" (a hardware controller
// node); "Wi-Fi IPV4 Network" / "IPV4 Network" and the IPv6 pair (the last node is IPv4 or IPv6,
// with or without a Wi-Fi node); "Http" (the last node is a URI); "Misc Device" for anything else.
// A static text (never freed), or null when Path is null or malformed within MaxSize.
const CHAR16 *GetGenericDescription(const VOID *Path, UINTN MaxSize, const QV_GENERIC_DEVICE_FACTS *Facts);
