// The emulator's pool audit: buffers that drivers mark as holding a secret are checked as they are
// freed, and one that is not all zero by then is recorded in the boot's events as "PoolAudit" with
// its size and its count of non-zero bytes (never its contents). Real firmware has no such check.
#pragma once

#include <cstdint>
#include <string>

#include "uefi/Uefi.h"

namespace qv::host {

class Core;

// Installs QV_POOL_AUDIT_PROTOCOL on a handle of its own and forgets the marks of any earlier core.
void InstallPoolAudit(Core &C);

// Called by FreePool for a live block of BlockSize bytes before it is poisoned; records the block
// when it was marked and is not all zero, and drops its mark either way. Caller names the image.
void AuditFreedBlock(Core &C, const VOID *Buffer, uint64_t BlockSize, const std::string &Caller);

} // namespace qv::host
