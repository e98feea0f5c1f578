// Whole-file reads and crash-safe replacement of the small state files (variable store, CMOS).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::host {

enum class FileRead { Read, Missing, Failed };

// Read: Bytes holds the file. Missing: no file at Path. Failed: Error says why (permissions, a
// directory, an I/O error).
FileRead ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error);

// Writes Path.tmp, fsyncs it, renames it over Path and fsyncs the directory, so Path holds either the
// old or the new bytes after a crash at any point. BeforeRename (may be empty) runs between the write
// and the rename; returning false simulates a crash there: the rename is skipped, the temp file stays
// as a crash would leave it, and the call fails.
bool WriteFileAtomically(const std::string &Path, const std::vector<uint8_t> &Bytes,
                         const std::function<bool()> &BeforeRename, std::string &Error);

} // namespace qv::host
