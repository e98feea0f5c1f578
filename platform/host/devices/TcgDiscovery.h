// TCG Storage Level 0 Discovery responses, for describing self-encrypting drives: a 48-byte header
// followed by feature descriptors (TPer 0001h, Locking 0002h, Opal SSC V2 0203h), big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::host {

struct TcgFeatures {
  bool Tper = true;
  uint8_t TperFlags = 0x11; // synchronous protocol, streaming
  bool Locking = true;
  uint8_t LockingFlags = 0x01; // bit 0 supported, 1 enabled, 2 locked, 3 media encryption, 4 MBR enabled, 5 MBR done
  bool OpalV2 = true;
  uint16_t BaseComId = 0x07FE;
  uint16_t NumComIds = 1;
  uint16_t LockingAdmins = 4;
  uint16_t LockingUsers = 8;
};

std::vector<uint8_t> BuildTcgLevel0Discovery(const TcgFeatures &Features);

} // namespace qv::host
