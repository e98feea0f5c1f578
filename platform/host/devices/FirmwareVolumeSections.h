// The section stream of an FFS file as bytes: built from a plain description of its sections, and
// searched by section type and instance. Pure: no service-table calls, so it is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/FirmwareVolume2.h"

namespace qv::host {

struct FvSectionConfig {
  EFI_SECTION_TYPE Type = EFI_SECTION_RAW;
  // PE32, TE, RAW and the other data sections: the bytes of HostFile when it is set, else Data.
  std::string HostFile;
  std::vector<uint8_t> Data;
  std::u16string Text;      // USER_INTERFACE: the file's name; VERSION: the version string
  uint16_t BuildNumber = 0; // VERSION
};

// The bytes of a host file; false, with Error set, when it cannot be read.
bool ReadHostBytes(const std::string &Path, std::vector<uint8_t> &Out, std::string &Error);

// The data of one section as it sits in the stream after its header: the UTF-16 string and its NUL
// for USER_INTERFACE, the build number then the string for VERSION, the bytes for the rest.
// Returns false, with Error set, when a host file cannot be read.
bool SectionData(const FvSectionConfig &Section, std::vector<uint8_t> &Out, std::string &Error);

// Appends one section (header, then Data) to Stream at the next 4-byte boundary, in the long header
// form when it does not fit 24 bits.
void AppendSection(std::vector<uint8_t> &Stream, EFI_SECTION_TYPE Type, std::span<const uint8_t> Data);

// The data (after the header) of the Instance-th section of Type in Stream, counting from 0;
// EFI_SECTION_ALL counts every section. Nothing when there is no such section or the stream is
// malformed before it is reached.
std::optional<std::span<const uint8_t>> FindSection(std::span<const uint8_t> Stream, EFI_SECTION_TYPE Type,
                                                    size_t Instance);

} // namespace qv::host
