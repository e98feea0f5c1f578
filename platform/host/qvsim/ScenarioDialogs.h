// The dialogs of a scenario: the scripted answers (`dialog_answers`), the per-boot `dialogs` and
// `pool_audit` lists the report builds from the boot's events, and their `expect` keys.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Expectations.h"
#include "ScenarioFields.h"
#include "core/Boot.h"

namespace qv::host::qvsim {

// The boot's dialogs in call order, from the stand-in's "Dialog" events: service, slot and what the
// call passed and got, status as a name. A dialog that opened and never returned (the boot ended in
// it) closes the list with status "hung". Entry dialogs carry the length typed, never the text.
nlohmann::json DialogsJson(const std::vector<BootEventRecord> &Events);
// The boot's "PoolAudit" events: size, nonzero and freed_by of each marked buffer freed unzeroed.
nlohmann::json PoolAuditJson(const std::vector<BootEventRecord> &Events);

// `dialogs = [{ service = "dialog", slot = 9, status = "EFI_TIMEOUT" }, ...]` under an expect table:
// each table as the JSON text of its keys; nullopt when the key is absent.
std::optional<std::vector<std::string>> RecordListField(ScenarioFields &Fields, std::string_view Key);

// As many records as Expected, each holding every key of its expected object with an equal value.
void CheckRecordList(const char *What, const std::vector<std::string> &Expected, const nlohmann::json &Actual,
                     std::optional<uint32_t> Boot, std::vector<ExpectationResult> &Results);

} // namespace qv::host::qvsim
