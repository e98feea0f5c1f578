// The overlay map of a copy-on-write disk: which base blocks the overlay data file holds, in the order
// they were first written (record N describes block N of the data file). Records are appended as blocks
// are first overlaid; each carries a CRC32 of its LBA and index, so a torn or altered map is refused
// instead of silently showing the wrong block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::host {

constexpr uint32_t OVERLAY_MAP_HEADER_SIZE = 32;
constexpr uint32_t OVERLAY_MAP_RECORD_SIZE = 12;

struct OverlayMap {
  uint32_t BlockSize = 0;
  uint64_t BaseBytes = 0;     // size of the base file the overlay was made over
  std::vector<uint64_t> Lbas; // Lbas[N] is stored at block N of the data file
};

std::vector<uint8_t> OverlayMapHeader(uint32_t BlockSize, uint64_t BaseBytes);
std::vector<uint8_t> OverlayMapRecord(uint64_t Lba, uint64_t Index);

// The map, or nullopt with Error saying what is wrong (bad magic or CRC, a torn record, an LBA past
// BlockCount, an LBA recorded twice).
std::optional<OverlayMap> ParseOverlayMap(const std::vector<uint8_t> &Bytes, uint64_t BlockCount, std::string &Error);

} // namespace qv::host
