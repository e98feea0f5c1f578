// The records of the SMBIOS protocol, by handle: the rules of Add, UpdateString, Remove and GetNext
// over plain C++ state, and the structure table they make.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "uefi/Smbios.h"

namespace qv::host {

// The handle of the type 127 record the store writes itself; Add never assigns it.
constexpr EFI_SMBIOS_HANDLE kSmbiosEndOfTableHandle = 0xFEFF;

struct SmbiosEntry {
  std::vector<uint8_t> Bytes; // formatted area and string set
  EFI_HANDLE Producer = nullptr;
};

class SmbiosStore {
public:
  // Copies the record that starts at Record; its string set is read up to its terminator only.
  // Handle in: SMBIOS_HANDLE_PI_RESERVED to assign the lowest free one, else the handle wanted.
  // EFI_SUCCESS: added, Handle holds its handle. EFI_ALREADY_STARTED: the handle is taken.
  // EFI_INVALID_PARAMETER: a reserved handle, Length below 4, type 127 (the store writes it), or a
  // string set that is unterminated or holds a string over SMBIOS_STRING_MAX_LENGTH.
  // EFI_OUT_OF_RESOURCES: no handle left.
  EFI_STATUS Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TABLE_HEADER &Record);
  // EFI_SUCCESS: replaced. EFI_NOT_FOUND: no such record, or StringNumber is 0 or past its last
  // string. EFI_UNSUPPORTED: Text longer than SMBIOS_STRING_MAX_LENGTH. EFI_INVALID_PARAMETER: Text
  // empty (a string set cannot hold an empty string).
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE Handle, UINTN StringNumber, std::string_view Text);
  // EFI_SUCCESS: removed. EFI_INVALID_PARAMETER: no such record.
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE Handle);
  // The first record after After (SMBIOS_HANDLE_PI_RESERVED: the first of all) in handle order, of
  // Type only when given; null at the end.
  const std::pair<const EFI_SMBIOS_HANDLE, SmbiosEntry> *Next(EFI_SMBIOS_HANDLE After,
                                                              std::optional<uint8_t> Type) const;
  // The structure table: the records in handle order, then the type 127 record.
  std::vector<uint8_t> Table() const;
  size_t Count() const { return mRecords.size(); }

private:
  std::optional<EFI_SMBIOS_HANDLE> FreeHandle() const;
  std::map<EFI_SMBIOS_HANDLE, SmbiosEntry> mRecords;
};

} // namespace qv::host
