// What a boot launched and the status codes it reported, read back from the boot's events (the
// status code recorder's and the boot manager stand-in's), for the report and for `expect`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "ScenarioFields.h"
#include "core/Boot.h"
#include "core/StatusCodes.h"

namespace qv::host::qvsim {

struct LaunchRecord {
  std::string Option; // "0003"
  std::string Source; // "BootNext" or "BootOrder"
  uint64_t Status = 0;
  std::string BootCurrent; // what the launch left, "" for none
  std::string ExitData;    // the exit data's leading text, "" for none
};

std::vector<StatusCodeRecord> StatusCodesOf(const BootOutcome &Outcome);
std::vector<LaunchRecord> LaunchesOf(const BootOutcome &Outcome);

nlohmann::json StatusCodesJson(const BootOutcome &Outcome);
nlohmann::json LaunchesJson(const BootOutcome &Outcome);

// `status_codes = [{ type, value, instance }]` (instance default 0) and `launches = [{ option, source,
// status, boot_current, exit_data }]` (only option required): the boot's whole lists, in order.
std::optional<std::vector<ExpectedStatusCode>> StatusCodesExpectation(ScenarioFields &Fields);
std::optional<std::vector<LaunchExpectation>> LaunchesExpectation(ScenarioFields &Fields);

// `[secure_boot]` with `trusted = ["bootmgfw.efi", ...]`, the image file names that authenticate.
std::optional<std::vector<std::string>> SecureBootField(ScenarioFields &Fields);

std::vector<ExpectationResult> CheckLaunchExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                       const BootOutcome &Outcome);

} // namespace qv::host::qvsim
