// Searches bytes for the recovery label and compares with a plain search of the same pattern.
#include <cstdint>
#include <cstring>
#include <vector>

#include "RecoveryProbe.h"

namespace {

const uint8_t kPattern[QV_RECOVERY_LABEL_SIZE] = {'Q', 0, 'V', 0, '_', 0, 'R', 0, 'E', 0, 'C', 0,
                                                  'O', 0, 'V', 0, 'E', 0, 'R', 0, 'Y', 0, 0,   0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // An exact-size copy, so any read past the record is caught.
  std::vector<uint8_t> Record(Data, Data + Size);
  bool Expected = false;
  for (size_t Offset = 0; Offset + sizeof(kPattern) <= Size && !Expected; ++Offset)
    Expected = std::memcmp(Record.data() + Offset, kPattern, sizeof(kPattern)) == 0;
  if ((ContainsRecoveryLabel(Record.data(), Record.size()) != FALSE) != Expected) __builtin_trap();
  return 0;
}
