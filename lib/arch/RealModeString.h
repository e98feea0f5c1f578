// The one reader of strings that real-mode code left in low memory (option ROM and BIOS texts
// named by segment:offset pointers). Every such read goes through here, so that a bad pointer can
// neither read at 0:0 nor run past the first MiB.
#pragma once

#include "uefi/Base.h"

// Characters kept of one string; a longer one is cut here.
constexpr UINTN QV_REAL_MODE_STRING_MAX = 60;
// The first address real mode cannot reach with a 16-bit segment and offset plus the wrap-around.
constexpr UINT32 QV_REAL_MODE_LIMIT = 0x100000;

// A source of low-memory bytes. Read returns FALSE for an address it cannot read.
struct QV_REAL_MODE_MEMORY {
  BOOLEAN (*Read)(const VOID *Context, UINT32 Linear, UINT8 *Byte);
  const VOID *Context;
};

// This machine's low memory: physical memory on the firmware, the emulated legacy region on the host.
const QV_REAL_MODE_MEMORY *SystemRealModeMemory();

constexpr UINT32 RealModeLinear(UINT16 Segment, UINT16 Offset) { return ((UINT32)Segment << 4) + Offset; }

// Copies the NUL-terminated ASCII string at Segment:Offset into Buffer, NUL-terminated, and returns
// its length. 0 (an absent string) for the pointer 0:0, a null Memory or Buffer, an empty string,
// or a first byte that cannot be read. The copy stops at QV_REAL_MODE_STRING_MAX characters, at the
// 1 MiB limit and at an unreadable byte.
UINTN ReadRealModeString(const QV_REAL_MODE_MEMORY *Memory, UINT16 Segment, UINT16 Offset,
                         CHAR8 (&Buffer)[QV_REAL_MODE_STRING_MAX + 1]);
