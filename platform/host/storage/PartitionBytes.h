// Little-endian fields of on-disk partition structures, shared by the partition-table readers.
#pragma once

#include <cstdint>

#include "runtime/LittleEndian.h"

namespace qv::host {

inline uint64_t LoadLe64(const uint8_t *Bytes) {
  return uint64_t(LoadLe32(Bytes)) | uint64_t(LoadLe32(Bytes + 4)) << 32;
}

// The four 16-byte partition records and the 0x55AA signature in the first 512 bytes of an MBR or EBR.
constexpr uint32_t MBR_DISK_SIGNATURE_OFFSET = 440;
constexpr uint32_t MBR_RECORDS_OFFSET = 446;
constexpr uint32_t MBR_RECORD_SIZE = 16;
constexpr uint32_t MBR_RECORD_COUNT = 4;
constexpr uint8_t MBR_TYPE_PROTECTIVE = 0xEE;

inline bool HasMbrSignature(const uint8_t *Sector) { return Sector[510] == 0x55 && Sector[511] == 0xAA; }

struct MBR_RECORD {
  uint8_t BootIndicator;
  uint8_t OsType;
  uint32_t StartingLba;
  uint32_t SizeInLba;
};

inline MBR_RECORD LoadMbrRecord(const uint8_t *Sector, uint32_t Index) {
  const uint8_t *Record = Sector + MBR_RECORDS_OFFSET + Index * MBR_RECORD_SIZE;
  return {Record[0], Record[4], LoadLe32(Record + 8), LoadLe32(Record + 12)};
}

} // namespace qv::host
