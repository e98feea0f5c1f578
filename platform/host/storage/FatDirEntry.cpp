// Byte layouts of the short entry and the LFN piece; nothing here touches a disk.
#include "storage/FatDirEntry.h"

#include <algorithm>
#include <cstring>

#include "runtime/LittleEndian.h"

namespace qv::host {
namespace {

void StoreLe16(uint8_t *Bytes, uint16_t Value) {
  Bytes[0] = uint8_t(Value);
  Bytes[1] = uint8_t(Value >> 8);
}

// Where the 13 UTF-16 units of an LFN piece sit in its entry.
constexpr uint8_t LFN_UNIT_OFFSETS[FAT_LFN_UNITS_PER_ENTRY] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

} // namespace

// Bytes must span at least 32 bytes, as no length is checked here. Name is copied raw, so the 0xE5
// and 0x05 markers pass through untranslated.
FAT_DIR_ENTRY ParseDirEntry(std::span<const uint8_t> Bytes) {
  const uint8_t *Raw = Bytes.data();
  FAT_DIR_ENTRY Entry;
  std::memcpy(Entry.Name.data(), Raw, Entry.Name.size());
  Entry.Attributes = Raw[11];
  Entry.CaseFlags = Raw[12];
  Entry.CreateTenths = Raw[13];
  Entry.CreateTime = LoadLe16(Raw + 14);
  Entry.CreateDate = LoadLe16(Raw + 16);
  Entry.AccessDate = LoadLe16(Raw + 18);
  // The halves are stored apart, high at 20 and low at 26: 0x0001 and 0x0002 give cluster
  // 0x00010002.
  Entry.FirstCluster = uint32_t(LoadLe16(Raw + 20)) << 16 | LoadLe16(Raw + 26);
  Entry.WriteTime = LoadLe16(Raw + 22);
  Entry.WriteDate = LoadLe16(Raw + 24);
  Entry.FileSize = LoadLe32(Raw + 28);
  return Entry;
}

FAT_RAW_ENTRY StoreDirEntry(const FAT_DIR_ENTRY &Entry) {
  FAT_RAW_ENTRY Raw{};
  std::memcpy(Raw.data(), Entry.Name.data(), Entry.Name.size());
  Raw[11] = Entry.Attributes;
  Raw[12] = Entry.CaseFlags;
  Raw[13] = Entry.CreateTenths;
  StoreLe16(&Raw[14], Entry.CreateTime);
  StoreLe16(&Raw[16], Entry.CreateDate);
  StoreLe16(&Raw[18], Entry.AccessDate);
  StoreLe16(&Raw[20], uint16_t(Entry.FirstCluster >> 16));
  StoreLe16(&Raw[22], Entry.WriteTime);
  StoreLe16(&Raw[24], Entry.WriteDate);
  StoreLe16(&Raw[26], uint16_t(Entry.FirstCluster));
  StoreLe32(&Raw[28], Entry.FileSize);
  return Raw;
}

// A deleted piece keeps its attribute byte, so the first byte has to be tested too.
bool IsLfnEntry(std::span<const uint8_t> Bytes) {
  return (Bytes[11] & FAT_ATTR_LONG_NAME_MASK) == FAT_ATTR_LONG_NAME && Bytes[0] != FAT_ENTRY_DELETED &&
         Bytes[0] != FAT_ENTRY_END;
}

FAT_LFN_PIECE ParseLfnEntry(std::span<const uint8_t> Bytes) {
  FAT_LFN_PIECE Piece;
  Piece.Order = Bytes[0];
  Piece.Checksum = Bytes[13];
  for (uint32_t Index = 0; Index < FAT_LFN_UNITS_PER_ENTRY; ++Index)
    Piece.Units[Index] = char16_t(LoadLe16(&Bytes[LFN_UNIT_OFFSETS[Index]]));
  return Piece;
}

// Bytes 12, 26 and 27 stay zero from the initializer, as the format requires of the type and
// cluster fields.
FAT_RAW_ENTRY StoreLfnEntry(const FAT_LFN_PIECE &Piece) {
  FAT_RAW_ENTRY Raw{};
  Raw[0] = Piece.Order;
  Raw[11] = FAT_ATTR_LONG_NAME;
  Raw[13] = Piece.Checksum;
  for (uint32_t Index = 0; Index < FAT_LFN_UNITS_PER_ENTRY; ++Index)
    StoreLe16(&Raw[LFN_UNIT_OFFSETS[Index]], uint16_t(Piece.Units[Index]));
  return Raw;
}

// Rotates the sum right by one bit, then adds the byte modulo 256: a sum of 0x01 and byte 0x41
// give 0x80 + 0x41 = 0xC1.
uint8_t ShortNameChecksum(const FAT_SHORT_NAME &Name) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Name)
    Sum = uint8_t(((Sum & 1) << 7) + (Sum >> 1) + Byte);
  return Sum;
}

FAT_STAMP ToFatStamp(const EFI_TIME &Time) {
  uint32_t Year = std::clamp<uint32_t>(Time.Year, 1980, 2107) - 1980;
  FAT_STAMP Stamp;
  // Seven bits of year, four of month, five of day: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 =
  // 0x586F.
  Stamp.Date = uint16_t(Year << 9 | (Time.Month & 0x0F) << 5 | (Time.Day & 0x1F));
  Stamp.Time = uint16_t((Time.Hour & 0x1F) << 11 | (Time.Minute & 0x3F) << 5 | (Time.Second / 2));
  // Keeps what the two-second step drops, in 10 ms units: 7.25 s stores 3 in the seconds bits and
  // 100 + 25 = 125 here, which FromFatStamp turns back into 7.25 s.
  Stamp.Tenths = uint8_t((Time.Second % 2) * 100 + Time.Nanosecond / 10000000);
  return Stamp;
}

EFI_TIME FromFatStamp(uint16_t Date, uint16_t Time, uint8_t Tenths) {
  EFI_TIME Result{};
  // An unset date becomes the all-zero EFI_TIME that IsZeroTime recognises.
  if (Date == 0) return Result;
  Result.Year = uint16_t(1980 + (Date >> 9));
  Result.Month = uint8_t((Date >> 5) & 0x0F);
  Result.Day = uint8_t(Date & 0x1F);
  Result.Hour = uint8_t(Time >> 11);
  Result.Minute = uint8_t((Time >> 5) & 0x3F);
  // Capped so that an out-of-range byte adds at most one second.
  uint32_t Tenth = std::min<uint32_t>(Tenths, 199);
  Result.Second = uint8_t((Time & 0x1F) * 2 + Tenth / 100);
  Result.Nanosecond = (Tenth % 100) * 10000000;
  Result.TimeZone = 0x07FF; // EFI_UNSPECIFIED_TIMEZONE: FAT keeps local time
  return Result;
}

// Compares the whole structure, so a time with just TimeZone set does not count as zero.
bool IsZeroTime(const EFI_TIME &Time) {
  static constexpr EFI_TIME Zero{};
  return std::memcmp(&Time, &Zero, sizeof(Zero)) == 0;
}

// Seven bits from 1980 end at 2107, so a year accepted here passes ToFatStamp without clamping.
bool ValidEfiTime(const EFI_TIME &Time) {
  return Time.Year >= 1980 && Time.Year <= 2107 && Time.Month >= 1 && Time.Month <= 12 && Time.Day >= 1 &&
         Time.Day <= 31 && Time.Hour < 24 && Time.Minute < 60 && Time.Second < 60 && Time.Nanosecond < 1000000000;
}

} // namespace qv::host
