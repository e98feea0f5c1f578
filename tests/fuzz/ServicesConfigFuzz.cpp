// Feeds bytes to the stand-in's configuration parser, the record qvsim publishes and the file the
// stand-in reads from the ESP on real firmware. A refused record must leave the settings as they
// were; an accepted one is accepted again with bytes after its TotalSize.
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/ServicesConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // The parser wants the record 8-byte aligned, as a configuration table or pool buffer is.
  std::vector<uint64_t> Aligned(Size / 8 + 3, 0xA5A5A5A5A5A5A5A5ull);
  std::memcpy(Aligned.data(), Data, Size);
  static QV_SERVICES_SETTINGS Settings, Before;
  std::memset(&Settings, 0x5A, sizeof(Settings));
  std::memcpy(&Before, &Settings, sizeof(Settings));
  EFI_STATUS Status = ParseServicesConfig(Aligned.data(), Size, &Settings);
  if (EFI_ERROR(Status)) {
    if (std::memcmp(&Before, &Settings, sizeof(Settings)) != 0) __builtin_trap();
    return 0;
  }
  if (EFI_ERROR(ParseServicesConfig(Aligned.data(), Size + 16, &Settings))) __builtin_trap();
  return 0;
}
