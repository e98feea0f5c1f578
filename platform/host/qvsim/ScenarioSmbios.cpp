// `[machine.smbios]`: the identity the machine's SMBIOS base records carry. Only the texts a tester
// changes to tell machines apart are keys; everything else keeps the notebook defaults.
#include <string_view>

#include "ScenarioParts.h"
#include "ValueText.h"

namespace qv::host::qvsim {

namespace {

// Each key and the field it sets.
struct SmbiosTextField {
  const char *Key;
  std::string &(*Field)(SmbiosConfig &);
};

const SmbiosTextField kTextFields[] = {
    {"bios_vendor", [](SmbiosConfig &C) -> std::string & { return C.Bios.Vendor; }},
    {"bios_version", [](SmbiosConfig &C) -> std::string & { return C.Bios.Version; }},
    {"bios_date", [](SmbiosConfig &C) -> std::string & { return C.Bios.ReleaseDate; }},
    {"manufacturer", [](SmbiosConfig &C) -> std::string & { return C.System.Manufacturer; }},
    {"product", [](SmbiosConfig &C) -> std::string & { return C.System.ProductName; }},
    {"version", [](SmbiosConfig &C) -> std::string & { return C.System.Version; }},
    {"serial", [](SmbiosConfig &C) -> std::string & { return C.System.SerialNumber; }},
    {"sku", [](SmbiosConfig &C) -> std::string & { return C.System.SkuNumber; }},
    {"family", [](SmbiosConfig &C) -> std::string & { return C.System.Family; }},
    {"board_product", [](SmbiosConfig &C) -> std::string & { return C.Baseboard.Product; }},
    {"board_serial", [](SmbiosConfig &C) -> std::string & { return C.Baseboard.SerialNumber; }},
    {"chassis_serial", [](SmbiosConfig &C) -> std::string & { return C.Chassis.SerialNumber; }},
    {"asset_tag", [](SmbiosConfig &C) -> std::string & { return C.Chassis.AssetTag; }},
};

// SMBIOS strings are at most 64 characters in the records our service accepts.
constexpr size_t kMaxSmbiosText = 64;

} // namespace

void SmbiosFields(ScenarioFields &Machine, Scenario &Out) {
  const toml::table *Table = Machine.OptTable("smbios");
  if (Table == nullptr) return;
  ScenarioFields Smbios(*Table, Machine.KeyPath("smbios"));
  SmbiosConfig Config;
  for (const SmbiosTextField &Text : kTextFields) {
    auto Value = Smbios.OptString(Text.Key);
    if (!Value) continue;
    if (Value->size() > kMaxSmbiosText) Smbios.Fail(Text.Key, "longer than 64 characters");
    Text.Field(Config) = *Value;
  }
  if (Smbios.Has("uuid")) Config.System.Uuid = GuidField(Smbios, "uuid");
  Smbios.RejectUnknown();
  Out.Smbios = Config;
}

} // namespace qv::host::qvsim
