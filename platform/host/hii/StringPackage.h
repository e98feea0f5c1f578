// String packages as the database keeps them: the header's language fields and one optional text per
// string id. Parsing is pure and checks every block against the package length; building writes the
// model back as UCS-2 blocks (the font blocks kept as they came), which is what Export returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::host::hii {

struct StringEntry {
  std::u16string Text;
  uint8_t FontId = 0;
};

struct StringPackageModel {
  std::string Language; // "en-US", or "en-US;en-GB" with secondary languages after the primary
  std::array<char16_t, 16> LanguageWindow{};
  uint16_t LanguageName = 0;
  std::vector<std::optional<StringEntry>> Strings; // index = string id - 1; empty for skipped ids
  std::vector<std::vector<uint8_t>> FontBlocks;    // SIBT_FONT blocks, whole
  std::string PrimaryLanguage() const { return Language.substr(0, Language.find(';')); }
};

struct StringPackageParse {
  bool Ok = false;
  size_t ErrorAt = 0; // byte offset in the package
  std::string Error;
  StringPackageModel Model;
};

// Package is the whole string package, its header included, exactly Header.Length bytes. SCSU text is
// taken as ASCII (bytes above 0x7F become U+FFFD): our drivers write UCS-2.
StringPackageParse ParseStringPackage(std::span<const uint8_t> Package);
std::vector<uint8_t> BuildStringPackage(const StringPackageModel &Model);

} // namespace qv::host::hii
