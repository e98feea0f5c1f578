// CRC-32 as UEFI CalculateCrc32 computes it for table headers, GPT headers and variables.
#pragma once

#include "uefi/Base.h"

// IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF) of Size
// bytes at Data; 0 when Size is 0. Data may be null only when Size is 0 (null is treated as empty).
UINT32 CalculateCrc32(const VOID *Data, UINTN Size);
