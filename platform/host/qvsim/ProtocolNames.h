// Readable names of the protocols a report lists on a handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Boot.h"
#include "uefi/Guid.h"

namespace qv::host::qvsim {

// "BlockIo", "SimpleFileSystem", ... for the protocols the platform offers; the GUID text otherwise.
std::string ProtocolName(const EFI_GUID &Guid);
// The GUID of a protocol ProtocolName knows by that name; nullopt otherwise.
std::optional<EFI_GUID> ProtocolGuidByName(std::string_view Name);
// "FeatureQuery (2303A642-7CCC-4AC4-BA62-855FD442FD39)" for a named protocol, the GUID text otherwise.
std::string ProtocolLabel(const EFI_GUID &Guid);
// Every protocol installed on any of Handles, each once, sorted by GUID text.
std::vector<EFI_GUID> InstalledProtocols(const std::vector<HandleSnapshot> &Handles);

} // namespace qv::host::qvsim
