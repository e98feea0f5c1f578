// Feeds a drive's answers to the Level 0 Discovery reader and the supported protocol list reader.
// Both read only the received bytes; a reply accepted once is accepted with trailing bytes too.
#include <cstdint>
#include <vector>

#include "RecoveryProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Reply(Data, Data + Size);
  QV_TCG_LEVEL0_FEATURES Features = {};
  const BOOLEAN Parsed = ParseTcgLevel0(Reply.data(), Reply.size(), &Features);
  (void)IsLockedSelfEncryptingDrive(&Features);
  (void)ListsSecurityProtocol(Reply.data(), Reply.size(), 0x01);
  if (Parsed) {
    std::vector<uint8_t> Longer = Reply;
    Longer.resize(Reply.size() + 16, 0xA5);
    QV_TCG_LEVEL0_FEATURES Again = {};
    if (!ParseTcgLevel0(Longer.data(), Longer.size(), &Again)) __builtin_trap();
    if (Again.LockingEnabled != Features.LockingEnabled || Again.SecuritySubsystem != Features.SecuritySubsystem)
      __builtin_trap();
  }
  return 0;
}
