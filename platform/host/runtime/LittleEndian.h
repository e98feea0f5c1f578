// Little-endian field access for the state file formats, independent of the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::host {

// Bytes must point at four readable bytes. Each is widened before its shift, since a promoted int
// could overflow at 24 bits. 78 56 34 12 loads as 0x12345678.
inline uint32_t LoadLe32(const uint8_t *Bytes) {
  return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}
inline uint16_t LoadLe16(const uint8_t *Bytes) { return uint16_t(Bytes[0] | Bytes[1] << 8); }

// Lowest byte first, the order LoadLe32 expects.
inline void AppendLe32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8)
    Out.push_back(uint8_t(Value >> Shift));
}
inline void AppendLe16(std::vector<uint8_t> &Out, uint16_t Value) {
  Out.push_back(uint8_t(Value));
  Out.push_back(uint8_t(Value >> 8));
}
// Overwrites four existing bytes in place, unlike AppendLe32, which grows the vector.
inline void StoreLe32(uint8_t *Bytes, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index)
    Bytes[Index] = uint8_t(Value >> (8 * Index));
}

} // namespace qv::host
