// The boot manager's options as marker lines, so that a run's log shows what the firmware offered
// before our drivers ran and what was there after.
#pragma once

#include "uefi/Uefi.h"

// "boot-order WHEN 0001,0000,..." and one "boot-option WHEN Boot#### ..." line per option of
// BootOrder: attributes, optional data size, description in quotes and the path as our printer
// writes it. An option that cannot be read or parsed says so.
VOID ReportBootOptions(const CHAR16 *When);
