/*
 * Copies a real-mode string byte by byte through the given reader, ending at a NUL, a failed read,
 * the length cap or the address limit.
 */
#include "arch/RealModeString.h"

UINTN ReadRealModeString(const QV_REAL_MODE_MEMORY *Memory, UINT16 Segment, UINT16 Offset,
                         CHAR8 (&Buffer)[QV_REAL_MODE_STRING_MAX + 1]) {
  Buffer[0] = 0;
  if (Memory == nullptr || Memory->Read == nullptr || (Segment == 0 && Offset == 0)) return 0;
  UINT32 Linear = RealModeLinear(Segment, Offset);
  UINTN Length = 0;
  // From F000:FFFE, linear 0xFFFFE, at most two characters are read.
  for (; Length < QV_REAL_MODE_STRING_MAX && Linear + Length < QV_REAL_MODE_LIMIT; ++Length) {
    UINT8 Byte = 0;
    if (!Memory->Read(Memory->Context, Linear + (UINT32)Length, &Byte) || Byte == 0) break;
    Buffer[Length] = (CHAR8)Byte;
  }
  Buffer[Length] = 0;
  return Length;
}
