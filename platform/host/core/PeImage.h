// PE32+ images: a pure parser and validator over the file's bytes, base relocation over the mapped
// image's bytes, and the mapper that puts an image into executable host memory. Every offset and size
// read from the file is checked before use, so a malformed file is refused with a reason.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uefi/Status.h"

namespace qv::host {

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;
};

struct PeInfo {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint16_t Characteristics = 0;
  uint16_t DllCharacteristics = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t EntryPoint = 0; // RVA
  uint32_t SectionAlignment = 0;
  uint32_t RelocRva = 0, RelocSize = 0;
  std::vector<PeSection> Sections;
};

struct PeResult {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_LOAD_ERROR (malformed) or EFI_UNSUPPORTED (well-formed, not for us)
  std::string Reason;
};

constexpr uint16_t kPeMachineX64 = 0x8664;
constexpr uint16_t kPeOptionalMagic64 = 0x20B;
constexpr uint16_t kPeRelocsStripped = 0x0001;
constexpr uint16_t kPeDynamicBase = 0x0040;
constexpr uint32_t kMaxPeImageSize = 256u << 20;

// Checks the headers and section table of File and describes the image.
PeResult ParsePeImage(std::span<const uint8_t> File, PeInfo &Info);

// Lays the image out in Image (SizeOfImage bytes): headers and section data copied, the rest zero.
PeResult LayOutPeImage(std::span<const uint8_t> File, const PeInfo &Info, std::span<uint8_t> Image);

// Applies the base relocations of a laid-out image for a load Delta from ImageBase. The whole
// directory is checked before anything is written: only ABSOLUTE and DIR64 entries are accepted.
PeResult RelocatePeImage(std::span<uint8_t> Image, const PeInfo &Info, uint64_t Delta);

// Parses, maps into fresh RWX memory at a base of the host's choosing, lays out and relocates.
struct PeMapping {
  uint8_t *Base = nullptr;
  size_t Size = 0;
  PeInfo Info;
};
PeResult MapPeImage(std::span<const uint8_t> File, PeMapping &Mapping);
void UnmapPeImage(PeMapping &Mapping);

} // namespace qv::host
