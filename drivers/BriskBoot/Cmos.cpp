// CMOS bytes of both banks through the port pairs, and the fast boot flag.
#include "BriskBoot.h"
#include "arch/Arch.h"

namespace {

constexpr UINT16 STANDARD_INDEX_PORT = 0x70;
constexpr UINT16 STANDARD_DATA_PORT = 0x71;
constexpr UINT16 EXTENDED_INDEX_PORT = 0x72;
constexpr UINT16 EXTENDED_DATA_PORT = 0x73;
// Bit 7 of the standard index port masks NMI; only the low seven bits select a byte.
constexpr UINT8 INDEX_MASK = 0x7F;

VOID WriteExtendedCmos(UINT8 Index, UINT8 Value) {
  IoWrite8(EXTENDED_INDEX_PORT, Index & INDEX_MASK);
  IoWrite8(EXTENDED_DATA_PORT, Value);
}

} // namespace

UINT8 ReadStandardCmos(UINT8 Index) {
  IoWrite8(STANDARD_INDEX_PORT, Index & INDEX_MASK);
  return IoRead8(STANDARD_DATA_PORT);
}

UINT8 ReadExtendedCmos(UINT8 Index) {
  IoWrite8(EXTENDED_INDEX_PORT, Index & INDEX_MASK);
  return IoRead8(EXTENDED_DATA_PORT);
}

VOID SetFastBootFlag() {
  const UINT8 Value = ReadExtendedCmos(QV_CMOS_FAST_BOOT_FLAG);
  WriteExtendedCmos(QV_CMOS_FAST_BOOT_FLAG, Value | QV_CMOS_FAST_BOOT_FLAG_BIT);
}

VOID ClearFastBootFlag() {
  const UINT8 Value = ReadExtendedCmos(QV_CMOS_FAST_BOOT_FLAG);
  WriteExtendedCmos(QV_CMOS_FAST_BOOT_FLAG, (UINT8)(Value & ~QV_CMOS_FAST_BOOT_FLAG_BIT));
}
