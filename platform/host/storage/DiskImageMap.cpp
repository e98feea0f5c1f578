// Reader and writer of the overlay map format described in DiskImageMap.h.
#include "storage/DiskImageMap.h"

#include <cstring>
#include <unordered_set>

#include "kit/Crc32.h"
#include "storage/PartitionBytes.h"

namespace qv::host {

namespace {

// Encodes and checks the overlay map, a fixed header followed by one record per overlaid block.
// The two writer functions return bytes for the caller to store, and ParseOverlayMap accepts only
// what they produce, stopping at the first defect. RecordCrc serves both sides, so they must
// change together.
constexpr uint8_t MAP_MAGIC[8] = {'Q', 'V', 'C', 'O', 'W', 'M', 'A', 'P'};
constexpr uint32_t MAP_VERSION = 1;

void AppendLe64(std::vector<uint8_t> &Out, uint64_t Value) {
  AppendLe32(Out, uint32_t(Value));
  AppendLe32(Out, uint32_t(Value >> 32));
}

// The index is covered by the CRC but not stored, so an intact record moved from position 5 to 6
// fails the check.
uint32_t RecordCrc(uint64_t Lba, uint64_t Index) {
  std::vector<uint8_t> Bytes;
  AppendLe64(Bytes, Lba);
  AppendLe64(Bytes, Index);
  return CalculateCrc32(Bytes.data(), Bytes.size());
}

} // namespace

std::vector<uint8_t> OverlayMapHeader(uint32_t BlockSize, uint64_t BaseBytes) {
  std::vector<uint8_t> Out(MAP_MAGIC, MAP_MAGIC + sizeof(MAP_MAGIC));
  AppendLe32(Out, MAP_VERSION);
  AppendLe32(Out, BlockSize);
  AppendLe64(Out, BaseBytes);
  // Covers the 24 bytes appended so far. The zero word after it fills the header to 32 bytes and
  // is not checked when parsing.
  AppendLe32(Out, CalculateCrc32(Out.data(), Out.size()));
  AppendLe32(Out, 0);
  return Out;
}

std::vector<uint8_t> OverlayMapRecord(uint64_t Lba, uint64_t Index) {
  std::vector<uint8_t> Out;
  AppendLe64(Out, Lba);
  AppendLe32(Out, RecordCrc(Lba, Index));
  return Out;
}

std::optional<OverlayMap> ParseOverlayMap(const std::vector<uint8_t> &Bytes, uint64_t BlockCount, std::string &Error) {
  if (Bytes.size() < OVERLAY_MAP_HEADER_SIZE || std::memcmp(Bytes.data(), MAP_MAGIC, sizeof(MAP_MAGIC)) != 0) {
    Error = "overlay map has no valid header";
    return std::nullopt;
  }
  if (LoadLe32(Bytes.data() + 8) != MAP_VERSION || CalculateCrc32(Bytes.data(), 24) != LoadLe32(Bytes.data() + 24)) {
    Error = "overlay map header has an unknown version or a bad CRC";
    return std::nullopt;
  }
  // A 56-byte map holds 24 bytes of records, exactly two; at 50 bytes the remaining 18 are
  // refused.
  if ((Bytes.size() - OVERLAY_MAP_HEADER_SIZE) % OVERLAY_MAP_RECORD_SIZE != 0) {
    Error = "overlay map ends in a torn record";
    return std::nullopt;
  }
  OverlayMap Map;
  Map.BlockSize = LoadLe32(Bytes.data() + 12);
  Map.BaseBytes = LoadLe64(Bytes.data() + 16);
  std::unordered_set<uint64_t> Seen;
  for (size_t Offset = OVERLAY_MAP_HEADER_SIZE; Offset < Bytes.size(); Offset += OVERLAY_MAP_RECORD_SIZE) {
    const uint64_t Index = Map.Lbas.size();
    const uint64_t Lba = LoadLe64(Bytes.data() + Offset);
    const std::string Where = "overlay map record " + std::to_string(Index);
    if (LoadLe32(Bytes.data() + Offset + 8) != RecordCrc(Lba, Index)) {
      Error = Where + " has a bad CRC";
      return std::nullopt;
    }
    // Uniqueness matters because each LBA may have only one slot in the overlay data.
    if (Lba >= BlockCount || !Seen.insert(Lba).second) {
      Error = Where + " names an LBA past the disk or already mapped";
      return std::nullopt;
    }
    Map.Lbas.push_back(Lba);
  }
  return Map;
}

} // namespace qv::host
