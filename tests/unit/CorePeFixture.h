// A minimal PE32+ application built byte by byte: headers, a .text section whose entry returns the
// 64-bit word at RVA 0x1100 (a pointer to RVA 0x1000, so it changes with the load base), and a .reloc
// section with one DIR64 entry for that word. Tests corrupt one field at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::host::test {

constexpr size_t kPeOffset = 0x40;
constexpr size_t kCoffOffset = kPeOffset + 4;
constexpr size_t kOptOffset = kCoffOffset + 20;
constexpr size_t kSectionTable = kOptOffset + 0xF0;
constexpr size_t kTextSection = kSectionTable, kRelocSection = kSectionTable + 40;
constexpr size_t kRelocRaw = 0x400;
constexpr uint64_t kPreferredBase = 0x140000000ull;

inline void Put16(std::vector<uint8_t> &B, size_t Off, uint16_t V) { std::memcpy(&B[Off], &V, 2); }
inline void Put32(std::vector<uint8_t> &B, size_t Off, uint32_t V) { std::memcpy(&B[Off], &V, 4); }
inline void Put64(std::vector<uint8_t> &B, size_t Off, uint64_t V) { std::memcpy(&B[Off], &V, 8); }

inline void PutSection(std::vector<uint8_t> &B, size_t Off, const char *Name, uint32_t VirtualSize, uint32_t Rva,
                       uint32_t RawSize, uint32_t RawOffset, uint32_t Characteristics) {
  std::memcpy(&B[Off], Name, std::strlen(Name));
  Put32(B, Off + 8, VirtualSize);
  Put32(B, Off + 12, Rva);
  Put32(B, Off + 16, RawSize);
  Put32(B, Off + 20, RawOffset);
  Put32(B, Off + 36, Characteristics);
}

inline std::vector<uint8_t> MinimalPe() {
  std::vector<uint8_t> B(0x600, 0);
  B[0] = 'M';
  B[1] = 'Z';
  Put32(B, 0x3C, kPeOffset);
  std::memcpy(&B[kPeOffset], "PE\0\0", 4);
  Put16(B, kCoffOffset, 0x8664);
  Put16(B, kCoffOffset + 2, 2);
  Put16(B, kCoffOffset + 16, 0xF0);
  Put16(B, kCoffOffset + 18, 0x22);
  Put16(B, kOptOffset, 0x20B);
  Put32(B, kOptOffset + 16, 0x1000);
  Put64(B, kOptOffset + 24, kPreferredBase);
  Put32(B, kOptOffset + 32, 0x1000);
  Put32(B, kOptOffset + 36, 0x200);
  Put32(B, kOptOffset + 56, 0x3000);
  Put32(B, kOptOffset + 60, 0x200);
  Put16(B, kOptOffset + 68, 10);
  Put16(B, kOptOffset + 70, 0x40);
  Put32(B, kOptOffset + 108, 16);
  Put32(B, kOptOffset + 112 + 5 * 8, 0x2000);
  Put32(B, kOptOffset + 112 + 5 * 8 + 4, 12);
  PutSection(B, kTextSection, ".text", 0x200, 0x1000, 0x200, 0x200, 0x60000020);
  PutSection(B, kRelocSection, ".reloc", 12, 0x2000, 0x200, kRelocRaw, 0x42000040);
  // mov rax, [rip + 0xF9] (the word at 0x1100); ret
  const uint8_t Code[] = {0x48, 0x8B, 0x05, 0xF9, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(&B[0x200], Code, sizeof(Code));
  Put64(B, 0x200 + 0x100, kPreferredBase + 0x1000);
  Put32(B, kRelocRaw, 0x1000);
  Put32(B, kRelocRaw + 4, 12);
  Put16(B, kRelocRaw + 8, 0xA100);
  Put16(B, kRelocRaw + 10, 0x0000);
  return B;
}

} // namespace qv::host::test
