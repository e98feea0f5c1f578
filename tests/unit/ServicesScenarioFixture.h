// Scenario text parsed as qvsim parses it, and the stand-in's settings read from the record a
// scenario makes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qvsim/ScenarioParser.h"
#include "qvsim/ServicesRecord.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {

inline Scenario ParseOk(const std::string &Text) {
  std::string Error;
  auto Parsed = ParseScenario(Text, "t.toml", Error);
  EXPECT_TRUE(Parsed.has_value()) << Error;
  return Parsed.value_or(Scenario{});
}

// The settings point into the record, so every record parsed here stays for the test program.
inline QV_SERVICES_SETTINGS KeptSettings(const std::vector<uint8_t> &Record) {
  static std::deque<std::vector<uint8_t>> Records;
  const std::vector<uint8_t> &Kept = Records.emplace_back(Record);
  QV_SERVICES_SETTINGS S{};
  EXPECT_EQ(ParseServicesConfig(Kept.data(), Kept.size(), &S), EFI_SUCCESS);
  return S;
}

} // namespace qv::host::qvsim
