// Legacy (BBS) boot options: one per usable entry of the legacy BIOS's BBS table, and booting one
// after the BBS priorities are set from the maker's lists and switches.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/LegacyBios.h"
#include "uefi/Uefi.h"

// The refresh-done hook of the boot order core: builds, updates and prunes the legacy options.
VOID RefreshLegacyBootOptions();

// The legacy-boot hook: sets the BBS priorities and calls LegacyBoot; the status is also stored
// in Option->Status.
EFI_STATUS LegacyBootOption(QV_LOAD_OPTION *Option);

// Gives every BBS entry its priority for booting Option first.
//   EFI_NOT_FOUND  Option's BBS entry is not usable, or it has no BBS index.
EFI_STATUS PrepareBbsPriorities(QV_LOAD_OPTION *Option);

// TRUE when the drive of Entry holds a bootable El Torito disc (Usb: the USB check, else SATA).
BOOLEAN IsElToritoBootable(const BBS_TABLE *Entry, BOOLEAN Usb);

// ---- Pure pieces over bytes (fuzzed)

// TRUE when Descriptor (a 2048-byte sector 17) is an El Torito boot record; *CatalogSector is then
// the boot catalog's sector.
BOOLEAN ParseElToritoBootRecord(const UINT8 *Descriptor, UINTN Size, UINT32 *CatalogSector);
// TRUE when Catalog (the first bytes of the boot catalog) names a bootable default entry.
BOOLEAN IsBootableCatalog(const UINT8 *Catalog, UINTN Size);
