// Readable names of the protocols a report lists on a handle.
#pragma once

#include <string>

#include "uefi/Guid.h"

namespace qv::host::qvsim {

// "BlockIo", "SimpleFileSystem", ... for the protocols the platform offers; the GUID text otherwise.
std::string ProtocolName(const EFI_GUID &Guid);

} // namespace qv::host::qvsim
