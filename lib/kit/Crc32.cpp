#include "kit/Crc32.h"

namespace {

// Eight tables, so that the loop takes eight bytes a round (the "slicing-by-8" method): Entry[0] is
// the usual byte table and Entry[K] the CRC of a byte followed by K zero bytes. GPT entry arrays
// are checked on every partition scan, where the byte-at-a-time loop was the scan's largest cost.
constexpr UINTN CRC32_SLICES = 8;

struct CRC32_TABLE {
  UINT32 Entry[CRC32_SLICES][256];
};

constexpr CRC32_TABLE BuildCrc32Table() {
  CRC32_TABLE Table = {};
  for (UINT32 Index = 0; Index < 256; ++Index) {
    UINT32 Value = Index;
    for (int Bit = 0; Bit < 8; ++Bit)
      Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
    Table.Entry[0][Index] = Value;
  }
  for (UINTN Slice = 1; Slice < CRC32_SLICES; ++Slice) {
    for (UINT32 Index = 0; Index < 256; ++Index) {
      UINT32 Previous = Table.Entry[Slice - 1][Index];
      Table.Entry[Slice][Index] = (Previous >> 8) ^ Table.Entry[0][Previous & 0xFF];
    }
  }
  return Table;
}

// Built by the compiler: a PE image never runs constructors, and there is no first-use race to guard.
constexpr CRC32_TABLE mCrc32Table = BuildCrc32Table();

constexpr UINT32 Crc32Of(const UINT8 *Bytes, UINTN Size) {
  const auto &T = mCrc32Table.Entry;
  UINT32 Crc = 0xFFFFFFFFU;
  // Bytes are combined one by one, so the data may sit at any alignment.
  for (; Size >= CRC32_SLICES; Bytes += CRC32_SLICES, Size -= CRC32_SLICES) {
    UINT32 Low = Crc ^ (UINT32(Bytes[0]) | UINT32(Bytes[1]) << 8 | UINT32(Bytes[2]) << 16 | UINT32(Bytes[3]) << 24);
    Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^ T[3][Bytes[4]] ^
          T[2][Bytes[5]] ^ T[1][Bytes[6]] ^ T[0][Bytes[7]];
  }
  for (UINTN Index = 0; Index < Size; ++Index)
    Crc = T[0][(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  return Crc ^ 0xFFFFFFFFU;
}

constexpr UINT8 CHECK_INPUT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32Of(CHECK_INPUT, sizeof(CHECK_INPUT)) == 0xCBF43926U, "the CRC-32/ISO-HDLC check value");
// Sixteen bytes take two rounds of the eight-byte loop and none of the byte loop (value from zlib).
constexpr UINT8 CHECK_ROUNDS[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'A', 'B', 'C', 'D', 'E', 'F'};
static_assert(Crc32Of(CHECK_ROUNDS, sizeof(CHECK_ROUNDS)) == 0xAC5BE0BFU, "slices agree with zlib");

} // namespace

UINT32 CalculateCrc32(const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size == 0) return 0;
  return Crc32Of(static_cast<const UINT8 *>(Data), Size);
}
