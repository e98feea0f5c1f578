// Reading one TOML table of a scenario: typed getters that fail with the file line and the dotted key
// path, and a final check that rejects every key nobody asked for (so a typo cannot pass silently).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace qv::host::qvsim {

// Thrown by the getters; ParseScenario turns it into "FILE:LINE: KEY: MESSAGE".
struct ScenarioFailure {
  uint32_t Line = 0;
  std::string Key;
  std::string Message;
};

class ScenarioFields {
public:
  ScenarioFields(const toml::table &Table, std::string Path) : mTable(Table), mPath(std::move(Path)) {}

  // The node under Key (null when absent); marks Key as known.
  const toml::node *Take(std::string_view Key);
  bool Has(std::string_view Key) const { return mTable.contains(Key); }
  std::string KeyPath(std::string_view Key) const;
  uint32_t LineOf(std::string_view Key) const; // the key's line, or the table's when Key is absent
  [[noreturn]] void Fail(std::string_view Key, const std::string &Message) const;
  // Fails on the first key that no getter took.
  void RejectUnknown() const;

  std::optional<std::string> OptString(std::string_view Key);
  std::string String(std::string_view Key); // required, non-empty
  // A non-negative integer, or a string holding a decimal or 0x number (for values past INT64_MAX).
  std::optional<uint64_t> OptNumber(std::string_view Key, uint64_t Max);
  std::optional<bool> OptBool(std::string_view Key);
  std::optional<std::vector<std::string>> OptStringList(std::string_view Key);
  const toml::table *OptTable(std::string_view Key);
  // An array of tables ([[name]] or [{...}, ...]); empty when absent.
  std::vector<const toml::table *> TableArray(std::string_view Key);

  const toml::table &Table() const { return mTable; }

private:
  const toml::table &mTable;
  std::string mPath;
  std::set<std::string, std::less<>> mTaken;
};

uint32_t NodeLine(const toml::node &Node);
// A non-negative integer node, or a numeric string node, within Max; nullopt otherwise.
std::optional<uint64_t> NodeNumber(const toml::node &Node, uint64_t Max);
// Key's list of numbers, each at most Max, at most Limit of them; empty when Key is not given.
std::vector<uint64_t> NumberList(ScenarioFields &Fields, std::string_view Key, uint64_t Max, size_t Limit = SIZE_MAX);

} // namespace qv::host::qvsim
