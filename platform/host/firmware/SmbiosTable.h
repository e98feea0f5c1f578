// SMBIOS structure tables as bytes: the pure reader (for tests, fuzzing and the protocol's own
// checks of a producer's record), the record writer, and the 3.0 entry point with its dump file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Smbios.h"

namespace qv::host {

// Size of the string set that starts at Bytes[0] (its final NUL included), or nullopt when the set
// does not end inside Bytes or a string is longer than MaxStringLength. Reads stop at the first
// fault, so Bytes may be a bound larger than the caller's buffer.
std::optional<size_t> SmbiosStringSetSize(std::span<const uint8_t> Bytes, size_t MaxStringLength);

struct SmbiosRecordView {
  uint8_t Type = 0;
  uint16_t Handle = 0;
  size_t Offset = 0;                  // in the table
  std::span<const uint8_t> Formatted; // header included
  std::vector<std::string> Strings;   // string 1 first
  size_t Size = 0;                    // formatted area plus string set
  // String number N of the record (0 or out of range: "").
  std::string String(uint8_t Number) const;
};

struct SmbiosTableRead {
  std::vector<SmbiosRecordView> Records; // up to and including the type 127 record
  std::string Error;                     // empty when the table is well formed
  bool Ok() const { return Error.empty(); }
};

// Reads a structure table: every header's Length at least 4 and inside the table, every string
// set terminated, and a type 127 record before the end. Records after the type 127 are ignored.
SmbiosTableRead ReadSmbiosTable(std::span<const uint8_t> Table);

// Builds one record: fields in order after the header, strings numbered as they are added.
class SmbiosRecordWriter {
public:
  SmbiosRecordWriter(uint8_t Type, uint16_t Handle);
  SmbiosRecordWriter &U8(uint8_t Value);
  SmbiosRecordWriter &U16(uint16_t Value);
  SmbiosRecordWriter &U32(uint32_t Value);
  SmbiosRecordWriter &U64(uint64_t Value);
  SmbiosRecordWriter &Bytes(std::span<const uint8_t> Value);
  // A string field: its number, or 0 (no string) for an empty text.
  SmbiosRecordWriter &String(std::string_view Text);
  std::vector<uint8_t> Finish() const;

private:
  std::vector<uint8_t> mFormatted;
  std::vector<std::string> mStrings;
};

// The type 127 record that closes every table.
std::vector<uint8_t> SmbiosEndOfTable(uint16_t Handle);

// A 3.0 entry point for a table of TableSize bytes at TableAddress, checksum filled in.
SMBIOS_TABLE_3_0_ENTRY_POINT MakeSmbios3EntryPoint(uint8_t Major, uint8_t Minor, uint32_t TableSize,
                                                   uint64_t TableAddress);
// The entry point at Bytes[0] when its anchor, length and checksum are right.
std::optional<SMBIOS_TABLE_3_0_ENTRY_POINT> ReadSmbios3EntryPoint(std::span<const uint8_t> Bytes);

// Offset of the table in a dump file, as dmidecode --dump-bin writes it.
constexpr uint64_t kSmbiosDumpTableOffset = 0x20;
// The file `dmidecode --from-dump` reads: a 3.0 entry point at offset 0 whose table address is the
// file offset of the table, then the table.
std::vector<uint8_t> SmbiosDumpBytes(std::span<const uint8_t> Table, uint8_t Major, uint8_t Minor);

} // namespace qv::host
