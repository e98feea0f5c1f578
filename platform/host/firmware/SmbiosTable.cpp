// Pure: no service-table calls, so the fuzzer links this file alone.
#include "firmware/SmbiosTable.h"

#include <cstring>

namespace qv::host {

// Each pass of the outer loop starts with Pos on the first byte of a string. For the bytes 'A' 'B'
// 0 0 the first string moves Pos to 3, where the NUL ends the set and the result is 4.
std::optional<size_t> SmbiosStringSetSize(std::span<const uint8_t> Bytes, size_t MaxStringLength) {
  // An empty set is two NULs; otherwise the NUL of the last string is followed by one more.
  if (Bytes.size() >= 2 && Bytes[0] == 0 && Bytes[1] == 0) return 2;
  size_t Pos = 0;
  while (Pos < Bytes.size()) {
    // A NUL where a string should start ends the set, except at the start: strings are never empty.
    if (Bytes[Pos] == 0) return Pos == 0 ? std::nullopt : std::optional<size_t>(Pos + 1);
    size_t Length = 0;
    while (Pos + Length < Bytes.size() && Bytes[Pos + Length] != 0) {
      // A string of exactly MaxStringLength bytes passes and one more byte fails. The reader
      // passes SIZE_MAX, which leaves the end of Bytes as the only bound.
      if (++Length > MaxStringLength) return std::nullopt;
    }
    // The bytes ran out before the string's NUL, so stepping past it would put Pos outside Bytes.
    if (Pos + Length == Bytes.size()) return std::nullopt;
    Pos += Length + 1;
  }
  return std::nullopt;
}

std::string SmbiosRecordView::String(uint8_t Number) const {
  if (Number == 0 || Number > Strings.size()) return "";
  return Strings[Number - 1];
}

namespace {

std::vector<std::string> SplitStrings(std::span<const uint8_t> Set) {
  std::vector<std::string> Strings;
  if (Set.size() == 2 && Set[0] == 0) return Strings;
  size_t Pos = 0;
  while (Pos < Set.size() && Set[Pos] != 0) {
    const auto *Start = reinterpret_cast<const char *>(Set.data() + Pos);
    // This constructor reads up to the NUL, so Set must already have been measured by
    // SmbiosStringSetSize.
    Strings.emplace_back(Start);
    Pos += Strings.back().size() + 1;
  }
  return Strings;
}

std::string At(size_t Offset, const std::string &What) { return "offset " + std::to_string(Offset) + ": " + What; }

} // namespace

// On an error the records read before the faulty one stay in Result, so callers must check Ok()
// before treating the list as complete.
SmbiosTableRead ReadSmbiosTable(std::span<const uint8_t> Table) {
  SmbiosTableRead Result;
  size_t Offset = 0;
  while (true) {
    // Offset never passes Table.size(), because both parts of a record are checked before it
    // advances, so the subtraction cannot wrap. An empty table fails here at offset 0.
    if (Table.size() - Offset < sizeof(EFI_SMBIOS_TABLE_HEADER)) {
      Result.Error = At(Offset, "the table ends without a type 127 record");
      return Result;
    }
    const uint8_t Length = Table[Offset + 1];
    // The lower bound keeps the walk moving and covers the handle bytes read below; the upper
    // bound keeps both subspan calls inside Table.
    if (Length < sizeof(EFI_SMBIOS_TABLE_HEADER) || Length > Table.size() - Offset) {
      Result.Error = At(Offset, "record length " + std::to_string(Length) + " does not fit");
      return Result;
    }
    // The table itself bounds string lengths, not the PI protocol's limit.
    std::optional<size_t> SetSize = SmbiosStringSetSize(Table.subspan(Offset + Length), SIZE_MAX);
    if (!SetSize) {
      Result.Error = At(Offset, "unterminated string set");
      return Result;
    }
    SmbiosRecordView View;
    View.Type = Table[Offset];
    // The handle is stored low byte first: 34 12 reads as 0x1234.
    View.Handle = uint16_t(Table[Offset + 2] | Table[Offset + 3] << 8);
    View.Offset = Offset;
    // Formatted points into Table, so the caller's buffer must outlive the view. Strings holds
    // copies.
    View.Formatted = Table.subspan(Offset, Length);
    View.Strings = SplitStrings(Table.subspan(Offset + Length, *SetSize));
    View.Size = Length + *SetSize;
    Result.Records.push_back(std::move(View));
    Offset += Length + *SetSize;
    // The type is tested after the push, so the end record is itself checked and kept.
    if (Result.Records.back().Type == SMBIOS_TYPE_END_OF_TABLE) return Result;
  }
}

SmbiosRecordWriter::SmbiosRecordWriter(uint8_t Type, uint16_t Handle) {
  // The 0 holds the place of the Length byte, which Finish fills in once the fields are known.
  mFormatted = {Type, 0, uint8_t(Handle), uint8_t(Handle >> 8)};
}

SmbiosRecordWriter &SmbiosRecordWriter::U8(uint8_t Value) {
  mFormatted.push_back(Value);
  return *this;
}

// The wider writers split the value and emit the low half first, so U32(0x12345678) appends 78 56
// 34 12.
SmbiosRecordWriter &SmbiosRecordWriter::U16(uint16_t Value) { return U8(uint8_t(Value)).U8(uint8_t(Value >> 8)); }
SmbiosRecordWriter &SmbiosRecordWriter::U32(uint32_t Value) { return U16(uint16_t(Value)).U16(uint16_t(Value >> 16)); }
SmbiosRecordWriter &SmbiosRecordWriter::U64(uint64_t Value) { return U32(uint32_t(Value)).U32(uint32_t(Value >> 32)); }

SmbiosRecordWriter &SmbiosRecordWriter::Bytes(std::span<const uint8_t> Value) {
  mFormatted.insert(mFormatted.end(), Value.begin(), Value.end());
  return *this;
}

SmbiosRecordWriter &SmbiosRecordWriter::String(std::string_view Text) {
  if (Text.empty()) return U8(0);
  mStrings.emplace_back(Text);
  // The number is the count after the insertion, so the first string gets 1. Equal texts are not
  // merged; each call adds its own entry.
  return U8(uint8_t(mStrings.size()));
}

// Works on a copy of the fields, so the writer is unchanged and can be finished again.
std::vector<uint8_t> SmbiosRecordWriter::Finish() const {
  std::vector<uint8_t> Record = mFormatted;
  Record[1] = uint8_t(mFormatted.size());
  for (const std::string &S : mStrings) {
    Record.insert(Record.end(), S.begin(), S.end());
    Record.push_back(0);
  }
  // A record without strings needs two NULs, this one and the next. With strings, the last one's
  // own NUL is already there and only the closing NUL follows.
  if (mStrings.empty()) Record.push_back(0);
  Record.push_back(0);
  return Record;
}

std::vector<uint8_t> SmbiosEndOfTable(uint16_t Handle) {
  return SmbiosRecordWriter(SMBIOS_TYPE_END_OF_TABLE, Handle).Finish();
}

namespace {

uint8_t ByteSum(const void *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Size; ++I)
    Sum = uint8_t(Sum + static_cast<const uint8_t *>(Data)[I]);
  return Sum;
}

constexpr char kAnchor3[] = "_SM3_";

} // namespace

SMBIOS_TABLE_3_0_ENTRY_POINT MakeSmbios3EntryPoint(uint8_t Major, uint8_t Minor, uint32_t TableSize,
                                                   uint64_t TableAddress) {
  SMBIOS_TABLE_3_0_ENTRY_POINT Ep{};
  std::memcpy(Ep.AnchorString, kAnchor3, sizeof(Ep.AnchorString));
  Ep.EntryPointLength = sizeof(Ep);
  Ep.MajorVersion = Major;
  Ep.MinorVersion = Minor;
  Ep.EntryPointRevision = 1;
  Ep.TableMaximumSize = TableSize;
  Ep.TableAddress = TableAddress;
  // This must come last: the sum covers the finished fields while the checksum itself is still 0.
  // A sum of 0x30 stores 0xD0, which brings the total to 0 modulo 256.
  Ep.EntryPointStructureChecksum = uint8_t(-ByteSum(&Ep, sizeof(Ep)));
  return Ep;
}

std::optional<SMBIOS_TABLE_3_0_ENTRY_POINT> ReadSmbios3EntryPoint(std::span<const uint8_t> Bytes) {
  SMBIOS_TABLE_3_0_ENTRY_POINT Ep;
  if (Bytes.size() < sizeof(Ep)) return std::nullopt;
  std::memcpy(&Ep, Bytes.data(), sizeof(Ep));
  if (std::memcmp(Ep.AnchorString, kAnchor3, sizeof(Ep.AnchorString)) != 0) return std::nullopt;
  if (Ep.EntryPointLength < sizeof(Ep) || Ep.EntryPointLength > Bytes.size()) return std::nullopt;
  // The sum runs over the declared length, which may be larger than the structure known here, so
  // it reads Bytes and not the copy.
  if (ByteSum(Bytes.data(), Ep.EntryPointLength) != 0) return std::nullopt;
  return Ep;
}

std::vector<uint8_t> SmbiosDumpBytes(std::span<const uint8_t> Table, uint8_t Major, uint8_t Minor) {
  const SMBIOS_TABLE_3_0_ENTRY_POINT Ep =
      MakeSmbios3EntryPoint(Major, Minor, uint32_t(Table.size()), kSmbiosDumpTableOffset);
  // The zeros fill the gap between the entry point and the table, which has to start exactly at
  // the address stored in Ep.
  std::vector<uint8_t> File(kSmbiosDumpTableOffset, 0);
  std::memcpy(File.data(), &Ep, sizeof(Ep));
  File.insert(File.end(), Table.begin(), Table.end());
  return File;
}

} // namespace qv::host
