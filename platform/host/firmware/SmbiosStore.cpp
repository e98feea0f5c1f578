/*
 * Keeps SMBIOS records as raw bytes in a map sorted by handle, and joins them into one structure
 * table. Add validates a record and copies it under a wanted or free handle; the other calls rely
 * on that validation when they index into the bytes. The sorted order drives the search for a free
 * handle, the iteration in Next and the layout of Table.
 */
#include "firmware/SmbiosStore.h"

#include <string>

#include "firmware/SmbiosTable.h"

namespace qv::host {

namespace {

// Strings of at most SMBIOS_STRING_MAX_LENGTH, at most 255 of them (string numbers are one byte),
// and the final NUL: no valid set is longer, so the scan of a caller's record never runs past it.
constexpr size_t kMaxStringSetSize = 255 * (SMBIOS_STRING_MAX_LENGTH + 1) + 1;

bool ReservedHandle(EFI_SMBIOS_HANDLE Handle) {
  return Handle >= SMBIOS_HANDLE_RESERVED_FIRST || Handle == kSmbiosEndOfTableHandle;
}

} // namespace

std::optional<EFI_SMBIOS_HANDLE> SmbiosStore::FreeHandle() const {
  // Walks the sorted handles to the first gap: with 0 to 4 and 0x10 in use, Candidate stops at 5.
  // If 0 to 0xFEFE are all taken it reaches the end-of-table handle and steps over it, so the
  // result has to be checked again.
  EFI_SMBIOS_HANDLE Candidate = 0;
  for (const auto &[Handle, Entry] : mRecords) {
    if (Handle != Candidate) break;
    ++Candidate;
  }
  if (Candidate == kSmbiosEndOfTableHandle) ++Candidate;
  if (ReservedHandle(Candidate) || mRecords.count(Candidate) != 0) return std::nullopt;
  return Candidate;
}

EFI_STATUS SmbiosStore::Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TABLE_HEADER &Record) {
  if (Record.Length < sizeof(EFI_SMBIOS_TABLE_HEADER) || Record.Type == SMBIOS_TYPE_END_OF_TABLE) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Start = reinterpret_cast<const uint8_t *>(&Record);
  std::optional<size_t> SetSize =
      SmbiosStringSetSize(std::span(Start + Record.Length, kMaxStringSetSize), SMBIOS_STRING_MAX_LENGTH);
  if (!SetSize) return EFI_INVALID_PARAMETER;

  EFI_SMBIOS_HANDLE Chosen = Handle;
  // Tested before the reserved range, because this value asks for a handle and is never stored as
  // one.
  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    std::optional<EFI_SMBIOS_HANDLE> Free = FreeHandle();
    if (!Free) return EFI_OUT_OF_RESOURCES;
    Chosen = *Free;
  } else if (ReservedHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  } else if (mRecords.count(Handle) != 0) {
    return EFI_ALREADY_STARTED;
  }
  SmbiosEntry Entry{std::vector<uint8_t>(Start, Start + Record.Length + *SetSize), Producer};
  // Whatever handle the caller's header held is overwritten, so the bytes agree with the map key.
  Entry.Bytes[2] = uint8_t(Chosen);
  Entry.Bytes[3] = uint8_t(Chosen >> 8);
  mRecords.emplace(Chosen, std::move(Entry));
  Handle = Chosen;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosStore::UpdateString(EFI_SMBIOS_HANDLE Handle, UINTN StringNumber, std::string_view Text) {
  auto Found = mRecords.find(Handle);
  if (Found == mRecords.end()) return EFI_NOT_FOUND;
  std::vector<uint8_t> &Bytes = Found->second.Bytes;
  const uint8_t Length = Bytes[1];
  // The set was validated on Add, so splitting it at NULs gives its strings.
  std::vector<std::string> Strings;
  // With Length 4 and the set "A", NUL, "BC", NUL, NUL, Pos goes 4, 6, 9 and stops at the final
  // NUL. A set without strings begins with NUL and yields none.
  for (size_t Pos = Length; Pos < Bytes.size() && Bytes[Pos] != 0;) {
    Strings.emplace_back(reinterpret_cast<const char *>(&Bytes[Pos]));
    Pos += Strings.back().size() + 1;
  }
  if (StringNumber == 0 || StringNumber > Strings.size()) return EFI_NOT_FOUND;
  if (Text.size() > SMBIOS_STRING_MAX_LENGTH) return EFI_UNSUPPORTED;
  if (Text.empty() || Text.find('\0') != std::string_view::npos) return EFI_INVALID_PARAMETER;
  // All checks are done, so a refused call leaves the record unchanged. Replacing in place keeps
  // the other string numbers valid for the formatted area.
  Strings[StringNumber - 1] = std::string(Text);
  Bytes.resize(Length);
  for (const std::string &S : Strings) {
    Bytes.insert(Bytes.end(), S.begin(), S.end());
    Bytes.push_back(0);
  }
  // One NUL is enough here: a set without strings would need two, but it was refused above.
  Bytes.push_back(0);
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosStore::Remove(EFI_SMBIOS_HANDLE Handle) {
  return mRecords.erase(Handle) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

const std::pair<const EFI_SMBIOS_HANDLE, SmbiosEntry> *SmbiosStore::Next(EFI_SMBIOS_HANDLE After,
                                                                         std::optional<uint8_t> Type) const {
  // upper_bound looks for the next greater handle, so a walk can go on even after the record at
  // After was removed.
  auto It = After == SMBIOS_HANDLE_PI_RESERVED ? mRecords.begin() : mRecords.upper_bound(After);
  for (; It != mRecords.end(); ++It) {
    if (!Type || It->second.Bytes[0] == *Type) return &*It;
  }
  return nullptr;
}

std::vector<uint8_t> SmbiosStore::Table() const {
  std::vector<uint8_t> Table;
  for (const auto &[Handle, Entry] : mRecords)
    Table.insert(Table.end(), Entry.Bytes.begin(), Entry.Bytes.end());
  std::vector<uint8_t> End = SmbiosEndOfTable(kSmbiosEndOfTableHandle);
  Table.insert(Table.end(), End.begin(), End.end());
  return Table;
}

} // namespace qv::host
