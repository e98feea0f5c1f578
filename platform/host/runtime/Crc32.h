// CRC-32 (IEEE 802.3, reflected, as UEFI's CalculateCrc32 computes it) for the state files and the
// headers of the tables this layer publishes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/Crc32.h"
#include "uefi/SystemTable.h"

namespace qv::host {

// The firmware kit's CRC-32, so the host and the firmware can never disagree on one.
inline uint32_t ComputeCrc32(const void *Data, size_t Size) { return CalculateCrc32(Data, Size); }

// Fills Header->CRC32 over Header->HeaderSize bytes, computed with the field itself zero.
void SetTableHeaderCrc(EFI_TABLE_HEADER &Header);

} // namespace qv::host
