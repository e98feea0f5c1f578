// The boot manager's variables and ours as bytes, in marker lines, so that a host script can compare
// them with what the emulator leaves for the same machine.
#pragma once

#include "uefi/Uefi.h"

// For every variable of the EFI global namespace named BootOrder or Boot#### and every variable of
// our own namespace (gQvVendorGuid): "var WHEN NAME GUID ATTRIBUTES SIZE", then
// "var-data WHEN NAME OFFSET HEX" lines of at most 256 bytes each, in the order the variable
// services walk them.
VOID ReportVariableBytes(const CHAR16 *When);
