// The sections after the rows of a QV_SERVICES_CONFIG record (the filter rules, device names,
// policy nodes and reserved descriptions), part of the pure parser of ServicesConfig.h.
#pragma once

#include "ServicesConfig.h"

// Walks the Size bytes of sections at Bytes (8-byte aligned). With Settings null it only checks;
// otherwise it appends each section to its list in Settings, whose counts start at zero.
//   EFI_SUCCESS           every section well formed (and, with Settings, pointed at).
//   EFI_BAD_BUFFER_SIZE   a section header that is short, not a multiple of 8, or runs past Size.
//   EFI_COMPROMISED_DATA  a section's contents are out of range, as ParseServicesConfig says.
[[nodiscard]] EFI_STATUS WalkServicesSections(const UINT8 *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings);
