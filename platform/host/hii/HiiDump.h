// A text view of the registered package lists for reports and test failures.
#pragma once

#include <string>

#include "hii/HiiStore.h"

namespace qv::host::hii {

// One block per list, in registration order:
//   list 1 GUID 8BE4DF61-... driver-path 0101... (or "none")
//     package forms 0x02 120 bytes
//     package strings 0x04 98 bytes en-US
//       en-US 1 "English"
// Texts are UTF-8 with '"' and '\' escaped by '\'; skipped ids are left out.
std::string DumpPackageLists(const HiiStore &Store);

} // namespace qv::host::hii
