// What the platform boot manager shows to the outside: the package list it brackets its screens with.
#pragma once

#include "uefi/Uefi.h"

// The package list the secure-boot message's screen is bracketed with: {3A4C5E71-92B0-4D6E-8F13-5B7A0C2E61D4}.
constexpr EFI_GUID gQvBootManagerPackageListGuid = {
    0x3a4c5e71, 0x92b0, 0x4d6e, {0x8f, 0x13, 0x5b, 0x7a, 0x0c, 0x2e, 0x61, 0xd4}};
