// The variable store file. Layout, little-endian:
//   header (24 bytes): magic "QVVSTORE", u32 version (1), u32 record count, u32 content size,
//                      u32 CRC-32 of the content
//   content: per record u32 attributes, 16-byte GUID (EFI_GUID memory layout), u32 name length in
//            UTF-16 units (no terminating NUL), u32 data size, the name, the data.
// Only non-volatile variables are stored. Every length is checked against the bytes that remain.
#include <cstring>

#include "runtime/AtomicFile.h"
#include "runtime/Crc32.h"
#include "runtime/LittleEndian.h"
#include "runtime/VariableStore.h"

namespace qv::host {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'V', 'S', 'T', 'O', 'R', 'E'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 24;
constexpr size_t kRecordHeaderSize = 4 + 16 + 4 + 4;

// A cursor over the content that refuses to read past its end.
struct Reader {
  const uint8_t *Bytes;
  size_t Size;
  size_t Offset = 0;

  size_t Remaining() const { return Size - Offset; }
  // Does no bounds check of its own: Count must not exceed Remaining(), which would otherwise wrap
  // to a huge value. ParseRecord compares the two before it takes anything.
  const uint8_t *Take(size_t Count) {
    const uint8_t *At = Bytes + Offset;
    Offset += Count;
    return At;
  }
  uint32_t Take32() { return LoadLe32(Take(4)); }
};

std::string RecordError(uint32_t Index, const std::string &What) {
  return "record " + std::to_string(Index) + " " + What;
}

std::optional<Variable> ParseRecord(Reader &In, uint32_t Index, std::string &Error) {
  // One check covers the four fixed fields, so the takes up to the name need none of their own.
  if (In.Remaining() < kRecordHeaderSize) {
    Error = RecordError(Index, "is truncated");
    return std::nullopt;
  }
  Variable V;
  V.Attributes = In.Take32();
  // The GUID is copied as raw bytes, mirroring how Serialize writes it.
  std::memcpy(&V.Guid, In.Take(16), 16);
  const uint32_t NameUnits = In.Take32();
  const uint32_t DataSize = In.Take32();
  if (NameUnits == 0) {
    Error = RecordError(Index, "has an empty name");
    return std::nullopt;
  }
  // Widened before doubling: 0x80000000 units times 2 would wrap to 0 in 32 bits and pass the
  // check.
  if (uint64_t(NameUnits) * 2 > In.Remaining()) {
    Error = RecordError(Index, "name runs past the end");
    return std::nullopt;
  }
  const uint8_t *Name = In.Take(size_t(NameUnits) * 2);
  for (uint32_t Unit = 0; Unit < NameUnits; ++Unit) {
    // A name can start at an odd offset after a record with odd-sized data, so units are loaded
    // from bytes and not through a char16_t pointer.
    const char16_t C = LoadLe16(Name + 2 * Unit);
    // SetVariable and GetVariable end a name at its first NUL, so a stored name with one inside
    // could not be reached by them.
    if (C == 0) {
      Error = RecordError(Index, "name contains a NUL");
      return std::nullopt;
    }
    V.Name.push_back(C);
  }
  if (DataSize > In.Remaining()) {
    Error = RecordError(Index, "data runs past the end");
    return std::nullopt;
  }
  const uint8_t *Data = In.Take(DataSize);
  V.Data.assign(Data, Data + DataSize);
  if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    Error = RecordError(Index, "is not non-volatile");
    return std::nullopt;
  }
  return V;
}

// Name and GUID together must be unique. Lookups stop at the first match, so with A, B, A stored,
// GetNextVariableName would resolve the second A to the first one and hand out B again without
// end.
bool IsDuplicate(const std::vector<Variable> &Seen, const Variable &V) {
  for (const Variable &Each : Seen) {
    if (Each.Name == V.Name && Each.Guid == V.Guid) return true;
  }
  return false;
}

} // namespace

// Returns the whole list or nothing: the first problem fills Error and discards the records read
// so far.
std::optional<std::vector<Variable>> VariableStore::Parse(const uint8_t *Bytes, size_t Size, std::string &Error) {
  if (Size < kHeaderSize) {
    Error = "truncated header (" + std::to_string(Size) + " bytes)";
    return std::nullopt;
  }
  if (std::memcmp(Bytes, kMagic, sizeof kMagic) != 0) {
    Error = "bad magic";
    return std::nullopt;
  }
  const uint32_t Version = LoadLe32(Bytes + 8);
  const uint32_t Count = LoadLe32(Bytes + 12);
  const uint32_t ContentSize = LoadLe32(Bytes + 16);
  const uint32_t Crc = LoadLe32(Bytes + 20);
  if (Version != kVersion) {
    Error = "unsupported version " + std::to_string(Version);
    return std::nullopt;
  }
  // Size is at least kHeaderSize here, so the subtraction cannot wrap. Exact equality also keeps
  // the CRC below within the buffer.
  if (ContentSize != Size - kHeaderSize) {
    Error = "content size " + std::to_string(ContentSize) + " but " + std::to_string(Size - kHeaderSize) +
            " bytes follow the header";
    return std::nullopt;
  }
  if (ComputeCrc32(Bytes + kHeaderSize, ContentSize) != Crc) {
    Error = "CRC mismatch";
    return std::nullopt;
  }

  Reader In{Bytes + kHeaderSize, ContentSize};
  std::vector<Variable> Variables;
  // Count sits in the header, which the CRC does not cover. One that is too high fails in
  // ParseRecord when the content runs out, and one that is too low fails the leftover check after
  // the loop.
  for (uint32_t Index = 0; Index < Count; ++Index) {
    std::optional<Variable> V = ParseRecord(In, Index, Error);
    if (!V) return std::nullopt;
    if (IsDuplicate(Variables, *V)) {
      Error = RecordError(Index, "repeats an earlier name and GUID");
      return std::nullopt;
    }
    Variables.push_back(std::move(*V));
  }
  if (In.Remaining() != 0) {
    Error = std::to_string(In.Remaining()) + " bytes after the last record";
    return std::nullopt;
  }
  return Variables;
}

// Reserves the header first and fills it in last, because count, size and CRC are known only once
// the records are written. A single variable named "Ab" with 3 data bytes takes 28 + 4 + 3 = 35
// content bytes, a file of 59.
std::vector<uint8_t> VariableStore::Serialize(const std::vector<Variable> &NonVolatile) {
  std::vector<uint8_t> Out(kHeaderSize);
  uint32_t Count = 0;
  for (const Variable &V : NonVolatile) {
    // Save passes the full variable list, so volatile entries are filtered here and left out of
    // Count.
    if ((V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    AppendLe32(Out, V.Attributes);
    const auto *Guid = reinterpret_cast<const uint8_t *>(&V.Guid);
    Out.insert(Out.end(), Guid, Guid + 16);
    AppendLe32(Out, uint32_t(V.Name.size()));
    AppendLe32(Out, uint32_t(V.Data.size()));
    for (char16_t C : V.Name)
      AppendLe16(Out, C);
    Out.insert(Out.end(), V.Data.begin(), V.Data.end());
    ++Count;
  }
  std::memcpy(Out.data(), kMagic, sizeof kMagic);
  StoreLe32(Out.data() + 8, kVersion);
  StoreLe32(Out.data() + 12, Count);
  StoreLe32(Out.data() + 16, uint32_t(Out.size() - kHeaderSize));
  StoreLe32(Out.data() + 20, ComputeCrc32(Out.data() + kHeaderSize, Out.size() - kHeaderSize));
  return Out;
}

bool VariableStore::Attach(const std::string &Path, std::string &Error) {
  std::vector<uint8_t> Bytes;
  std::vector<Variable> Loaded;
  switch (ReadWholeFile(Path, Bytes, Error)) {
  case FileRead::Failed:
    Error = "variable store " + Path + " cannot be read: " + Error;
    return false;
  // A missing file counts as an empty store: Loaded stays empty and the attach succeeds.
  case FileRead::Missing:
    break;
  case FileRead::Read: {
    std::string Reason;
    std::optional<std::vector<Variable>> Parsed = Parse(Bytes.data(), Bytes.size(), Reason);
    if (!Parsed) {
      Error = "variable store " + Path + " is corrupt: " + Reason;
      return false;
    }
    Loaded = std::move(*Parsed);
    break;
  }
  }
  // The file replaces the non-volatile variables; volatile ones belong to the boot, not the medium.
  std::erase_if(mVariables, [](const Variable &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0; });
  mVariables.insert(mVariables.end(), Loaded.begin(), Loaded.end());
  // Reached only on success; a failed attach leaves the variables and the earlier path as they
  // were.
  mPath = Path;
  return true;
}

bool VariableStore::Save(std::string &Error) const {
  // Persist takes this as success, so a store without a file works purely in memory.
  if (mPath.empty()) return true; // nothing attached, nothing to persist
  return WriteFileAtomically(mPath, Serialize(mVariables), BeforeRename, Error);
}

} // namespace qv::host
