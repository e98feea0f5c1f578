#include "kit/Crc32.h"

namespace {

struct CRC32_TABLE {
  UINT32 Entry[256];
};

constexpr CRC32_TABLE BuildCrc32Table() {
  CRC32_TABLE Table = {};
  for (UINT32 Index = 0; Index < 256; ++Index) {
    UINT32 Value = Index;
    for (int Bit = 0; Bit < 8; ++Bit)
      Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
    Table.Entry[Index] = Value;
  }
  return Table;
}

// Built by the compiler: a PE image never runs constructors, and there is no first-use race to guard.
constexpr CRC32_TABLE mCrc32Table = BuildCrc32Table();

constexpr UINT32 Crc32Of(const UINT8 *Bytes, UINTN Size) {
  UINT32 Crc = 0xFFFFFFFFU;
  for (UINTN Index = 0; Index < Size; ++Index)
    Crc = mCrc32Table.Entry[(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  return Crc ^ 0xFFFFFFFFU;
}

constexpr UINT8 CHECK_INPUT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32Of(CHECK_INPUT, sizeof(CHECK_INPUT)) == 0xCBF43926U, "the CRC-32/ISO-HDLC check value");

} // namespace

UINT32 CalculateCrc32(const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size == 0) return 0;
  return Crc32Of(static_cast<const UINT8 *>(Data), Size);
}
