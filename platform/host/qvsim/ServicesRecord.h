// The configuration record the platform services stand-in reads (services/ServicesConfig.h), built
// from a scenario's [services] and a boot's replacements.
#pragma once

#include <cstdint>
#include <vector>

#include "Scenario.h"

namespace qv::host::qvsim {

// Scenario's keys, each replaced by Boot's where Boot (may be null) gives it; a key neither gives is
// never installed.
ServicesTable MergeServices(const ServicesTable &Scenario, const ServicesTable *Boot);
// The QV_SERVICES_CONFIG record of Services: the header, its rows and its sections.
std::vector<uint8_t> ServicesRecord(const ServicesTable &Services);
// The record for a run on real firmware: the start trigger and the legacy presence move from the
// stand-in to the triggers installer's section (the installer, loaded last, takes the platform
// boot manager's place), and the PCDs follow for the PCD shim.
std::vector<uint8_t> OvmfServicesRecord(const ServicesTable &Services, const std::vector<PcdToken> &Pcds);

} // namespace qv::host::qvsim
