// The configuration record the platform services stand-in reads (services/ServicesConfig.h), built
// from a scenario's [services] and a boot's replacements.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Scenario.h"

namespace qv::host::qvsim {

// Scenario's keys, each replaced by Boot's where Boot (may be null) gives it; a key neither gives is
// never installed.
ServicesTable MergeServices(const ServicesTable &Scenario, const ServicesTable *Boot);
// The QV_SERVICES_CONFIG record of Services: the header, its rows and its sections. The accounts'
// passwords and fingerprints go in as PBKDF2-HMAC-SHA256 digests under fresh salts: from Seed when
// given (the same record every time), else from the system's generator. Seed also makes the crypto
// stand-in's fresh bytes reproducible.
std::vector<uint8_t> ServicesRecord(const ServicesTable &Services, std::optional<uint64_t> Seed = std::nullopt);

} // namespace qv::host::qvsim
