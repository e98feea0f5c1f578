// Starting the image a load option names, the way a boot manager boots Boot####: the list gate,
// the option number, BootNext/BootCurrent, ReadyToBoot, the watchdog and the launch status codes.
#pragma once

#include "bootlib/LoadOption.h"
#include "uefi/Uefi.h"

// Launches Option; the outcome is in Option->Status (and ExitData/ExitDataSize, freed with the
// record). Returns only when the image could not be started or when it came back. A legacy (BBS)
// option goes to the legacy-boot hook. A record from BootNext deletes BootNext on every path, and
// BootCurrent exists only while the image runs.
//   EFI_SUCCESS            the image ran and returned EFI_SUCCESS.
//   EFI_INVALID_PARAMETER  no file path, or a malformed one.
//   EFI_UNSUPPORTED        the gate refused the option, or a BBS option without a legacy-boot hook.
//   EFI_NOT_FOUND          no image was found for the path.
//   EFI_NOT_READY          the image's service tables are not cached.
//   anything else          the number could not be found or written, LoadImage's or the image's
//                          own status, or the legacy-boot hook's.
VOID BootLoadOption(QV_LOAD_OPTION *Option);

// The gate of BootLoadOption: FALSE when the option's list does not take part in booting (a
// boot-category option with any of the three maker's variables unreadable), lists it disabled,
// setup's switches forbid it, or the boot order core excluded it; FALSE for null.
BOOLEAN IsOptionLaunchable(const QV_LOAD_OPTION *Option);

// The message shown when an image did not authenticate (only with SecureBoot 1 and prompts allowed).
VOID ShowSecureBootFailure();
// The package-list GUID the message's screen is bracketed with: the linking driver's own, set at its
// entry; all zero until then. Null sets it back to zero.
VOID SetLaunchPackageListGuid(const EFI_GUID *Guid);

// BootLoadOption with the console around it: a network path first readies the network and clears
// the screen; the screen is cleared again afterwards.
VOID LaunchWithConsole(QV_LOAD_OPTION *Option);

// What boots a legacy (BBS) option in this image; null (the default) makes such a launch return
// EFI_UNSUPPORTED.
typedef EFI_STATUS (*QV_LEGACY_BOOT_HOOK)(QV_LOAD_OPTION *Option);
VOID SetLegacyBootHook(QV_LEGACY_BOOT_HOOK Hook);

// The 32 bytes handed to a loader behind the 16-bit selector 0x00F0 or 0x0F11.
constexpr UINTN QV_LAUNCH_TOKEN_SIZE = 32;
UINT8 *GetLaunchTokenBuffer();

// The three maker's variables the gate reads, cached for the image; the next read after this one
// goes to the store again.
VOID RefreshLaunchSettings();

// ---- Pure pieces over sector bytes (fuzzed)

// TRUE when Sector (one block of BlockSize bytes) is the first sector of an encrypted volume.
BOOLEAN IsEncryptedVolumeSector(const UINT8 *Sector, UINTN BlockSize);
// The starting LBAs of the four MBR partition entries of Sector 0 (BlockSize bytes, at least 512);
// FALSE when the sector is too short.
BOOLEAN ReadMbrPartitionStarts(const UINT8 *Sector, UINTN BlockSize, UINT32 Starts[4]);
