// Kit code called from the qvsim process itself (outside any boot) allocates from the pool through
// gBS. This gives the process's own kit globals a boot-services table whose AllocatePool/FreePool are
// malloc/free, and nothing else.
#pragma once

namespace qv::host::qvsim {

// Idempotent; leaves the kit globals alone once they point at a table (a test's emulated core).
void EnsureHostKit();

} // namespace qv::host::qvsim
