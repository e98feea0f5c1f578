// The status code recorder: the PI status code protocol, installed on every boot, turns each report
// into a "StatusCode" boot event whose detail the report reads back as a `status_codes` entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Core.h"

namespace qv::host {

struct StatusCodeRecord {
  uint32_t Type = 0;
  uint32_t Value = 0;
  uint32_t Instance = 0;
};

constexpr const char *kStatusCodeEvent = "StatusCode";

// Installs the protocol on a handle of its own; the interface lives as long as the process.
void InstallStatusCodeRecorder(Core &C);

// "0x40000002 0x03051002 0": the event detail, and its reading (nullopt for any other text).
std::string StatusCodeDetail(const StatusCodeRecord &Record);
std::optional<StatusCodeRecord> ParseStatusCodeDetail(const std::string &Detail);

} // namespace qv::host
