// The 32-byte directory entries of FAT: the short (8.3) entry and the long-file-name piece, as pure
// conversions between bytes and records, and FAT dates and times against EFI_TIME.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "storage/FatBpb.h"
#include "uefi/SystemTable.h"

namespace qv::host {

constexpr uint8_t FAT_ATTR_READ_ONLY = 0x01;
constexpr uint8_t FAT_ATTR_HIDDEN = 0x02;
constexpr uint8_t FAT_ATTR_SYSTEM = 0x04;
constexpr uint8_t FAT_ATTR_VOLUME_ID = 0x08;
constexpr uint8_t FAT_ATTR_DIRECTORY = 0x10;
constexpr uint8_t FAT_ATTR_ARCHIVE = 0x20;
constexpr uint8_t FAT_ATTR_LONG_NAME = 0x0F;
constexpr uint8_t FAT_ATTR_LONG_NAME_MASK = 0x3F;

constexpr uint8_t FAT_ENTRY_END = 0x00;
constexpr uint8_t FAT_ENTRY_DELETED = 0xE5;
// A real leading 0xE5 byte is stored as 0x05 so it does not read as deleted.
constexpr uint8_t FAT_ENTRY_KANJI_E5 = 0x05;
// Byte 12 of the short entry (Windows NT): the base or extension is shown in lower case.
constexpr uint8_t FAT_CASE_LOWER_BASE = 0x08;
constexpr uint8_t FAT_CASE_LOWER_EXT = 0x10;

constexpr uint32_t FAT_LFN_UNITS_PER_ENTRY = 13;
constexpr uint8_t FAT_LFN_LAST = 0x40;
constexpr uint32_t FAT_MAX_NAME_UNITS = 255;

using FAT_SHORT_NAME = std::array<uint8_t, 11>;
using FAT_RAW_ENTRY = std::array<uint8_t, FAT_DIR_ENTRY_BYTES>;

struct FAT_DIR_ENTRY {
  FAT_SHORT_NAME Name{};
  uint8_t Attributes = 0;
  uint8_t CaseFlags = 0;
  uint8_t CreateTenths = 0; // 10 ms units, 0..199
  uint16_t CreateTime = 0;
  uint16_t CreateDate = 0;
  uint16_t AccessDate = 0;
  uint32_t FirstCluster = 0; // both halves; FAT12/16 keep the high half 0
  uint16_t WriteTime = 0;
  uint16_t WriteDate = 0;
  uint32_t FileSize = 0;

  bool IsDirectory() const { return (Attributes & FAT_ATTR_DIRECTORY) != 0; }
};

FAT_DIR_ENTRY ParseDirEntry(std::span<const uint8_t> Bytes);
FAT_RAW_ENTRY StoreDirEntry(const FAT_DIR_ENTRY &Entry);

struct FAT_LFN_PIECE {
  uint8_t Order = 0; // 1-based position, FAT_LFN_LAST set on the piece stored first
  uint8_t Checksum = 0;
  std::array<char16_t, FAT_LFN_UNITS_PER_ENTRY> Units{};
};

bool IsLfnEntry(std::span<const uint8_t> Bytes);
FAT_LFN_PIECE ParseLfnEntry(std::span<const uint8_t> Bytes);
FAT_RAW_ENTRY StoreLfnEntry(const FAT_LFN_PIECE &Piece);

// The checksum every LFN piece carries of the short name it belongs to.
uint8_t ShortNameChecksum(const FAT_SHORT_NAME &Name);

// Dates count from 1980 with two-second time steps; out-of-range years clamp to 1980..2107.
struct FAT_STAMP {
  uint16_t Date = 0;
  uint16_t Time = 0;
  uint8_t Tenths = 0;
};
FAT_STAMP ToFatStamp(const EFI_TIME &Time);
EFI_TIME FromFatStamp(uint16_t Date, uint16_t Time, uint8_t Tenths);
// A date of 0 (never set) and an all-zero EFI_TIME (meaning "leave unchanged" in SetInfo).
bool IsZeroTime(const EFI_TIME &Time);
bool ValidEfiTime(const EFI_TIME &Time);

} // namespace qv::host
