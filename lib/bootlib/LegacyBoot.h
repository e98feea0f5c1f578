// Legacy (BBS) boot options: one per usable entry of the legacy BIOS's BBS table, and booting one
// after the BBS priorities are set from the maker's lists and switches.
#pragma once

#include "arch/RealModeString.h"
#include "bootlib/LoadOption.h"
#include "uefi/LegacyBios.h"
#include "uefi/Uefi.h"

// The refresh-done hook of the boot order core: builds, updates and prunes the legacy options.
VOID RefreshLegacyBootOptions();

// The legacy-boot hook: sets the BBS priorities and calls LegacyBoot; the status is also stored
// in Option->Status.
//   EFI_UNSUPPORTED  there is no legacy BIOS.
//   EFI_NOT_FOUND    as PrepareBbsPriorities.
//   anything else    GetBbsInfo's or LegacyBoot's status.
EFI_STATUS LegacyBootOption(QV_LOAD_OPTION *Option);

// Gives every BBS entry its priority for booting Option first.
//   EFI_SUCCESS    the priorities are set in the legacy BIOS's table.
//   EFI_UNSUPPORTED there is no legacy BIOS.
//   EFI_NOT_FOUND  Option's BBS entry is not usable, or it has no BBS index.
//   anything else  GetBbsInfo's status.
EFI_STATUS PrepareBbsPriorities(QV_LOAD_OPTION *Option);

// TRUE when the drive of Entry holds a bootable El Torito disc (Usb: the USB check, else SATA).
BOOLEAN IsElToritoBootable(const BBS_TABLE *Entry, BOOLEAN Usb);

// The BBS table of the legacy BIOS. A count of 0xFFFC or more is no table.
//   EFI_SUCCESS      *Table and *Count written (the table is the protocol's).
//   EFI_NOT_FOUND    GetBbsInfo failed, or returned no table or such a count.
[[nodiscard]] EFI_STATUS GetBbsTable(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, BBS_TABLE **Table, UINT16 *Count);

// ---- Pure pieces over bytes (fuzzed)

// Characters of an entry text; a longer joined text is cut here.
constexpr UINTN QV_BBS_TEXT_MAX = 60;
// BBS index ranges of the table: on-board storage, the USB entries and the other devices.
constexpr UINT16 QV_BBS_ONBOARD_FIRST = 1;
constexpr UINT16 QV_BBS_ONBOARD_LAST = 7;
constexpr UINT16 QV_BBS_USB_FIRST = 18;
constexpr UINT16 QV_BBS_USB_LAST = 20;
constexpr UINT16 QV_BBS_OTHER_FIRST = 18;
constexpr UINT16 QV_BBS_OTHER_LAST = 28;

// BootPriority below 0xFFFC, or 0xFFFE (unprioritized).
BOOLEAN IsBbsEntryUsable(const BBS_TABLE *Entry);

// The entry's text: "manufacturer: description", the manufacturer or the description alone (when
// the other is absent or the description is the manufacturer's string), else the device type's
// name. Cut at QV_BBS_TEXT_MAX; the strings are read through ReadRealModeString from Memory.
// Returns the length.
UINTN BuildBbsEntryText(const BBS_TABLE *Entry, const QV_REAL_MODE_MEMORY *Memory, CHAR16 (&Text)[QV_BBS_TEXT_MAX + 1]);

// The device part of entry Index's path: PciPath (the device's PCI path, end node included) with a
// SATA, NVMe namespace, USB or IPv4 node as the entry's kind asks. Null when PciPath is null or
// malformed, or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *BuildBbsDevicePath(const BBS_TABLE *Entry, UINT16 Index,
                                             const EFI_DEVICE_PATH_PROTOCOL *PciPath);

// The legacy option for entry Index: the text Text, the BBS node and the device path, the 2-byte
// index as optional data, a class-only tag, active, and no number yet.
//   EFI_SUCCESS            *Option written.
//   EFI_INVALID_PARAMETER  an argument is null or PciPath is malformed.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
[[nodiscard]] EFI_STATUS BuildBbsOption(const BBS_TABLE *Entry, UINT16 Index, const CHAR16 *Text,
                                        const EFI_DEVICE_PATH_PROTOCOL *PciPath, QV_LOAD_OPTION *Option);

// A BBS node as a stored path holds it.
struct QV_BBS_NODE {
  UINT16 DeviceType;
  UINT16 StatusFlags;
  const CHAR8 *String; // NUL-terminated within the node
  UINTN StringLength;
  const EFI_DEVICE_PATH_PROTOCOL *Rest; // the nodes after it
  UINTN RestSize;                       // bytes, end node included
};

// TRUE when Path (PathSize bytes) starts with a BBS node of at least 9 bytes that lies inside the
// path and holds a NUL; *Node (optional) is then written.
BOOLEAN ParseBbsNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, QV_BBS_NODE *Node);
// ParseBbsNode over an option's file path.
BOOLEAN ParseOptionBbsNode(const QV_LOAD_OPTION *Option, QV_BBS_NODE *Node);

// The option's BBS index: TRUE only with a BBS node, at least 2 bytes of optional data and an index
// below EntryCount.
BOOLEAN GetBbsIndex(const QV_LOAD_OPTION *Option, UINTN EntryCount, UINT16 *Index);

// TRUE when two BBS paths are equal but for the node's StatusFlags, their texts compared over
// QV_BBS_TEXT_MAX characters; DeviceOnly compares only the nodes after the BBS node. A path without a
// well-formed BBS node equals nothing.
BOOLEAN BbsPathsEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, BOOLEAN DeviceOnly);

// TRUE when Descriptor (a 2048-byte sector 17) is an El Torito boot record; *CatalogSector is then
// the boot catalog's sector.
BOOLEAN ParseElToritoBootRecord(const UINT8 *Descriptor, UINTN Size, UINT32 *CatalogSector);
// TRUE when Catalog (the first bytes of the boot catalog) names a bootable default entry.
BOOLEAN IsBootableCatalog(const UINT8 *Catalog, UINTN Size);
