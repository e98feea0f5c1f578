#include "devices/TcgDiscovery.h"

namespace qv::host {

namespace {

void PutBe(std::vector<uint8_t> &Out, uint64_t Value, size_t Bytes) {
  for (size_t I = Bytes; I-- > 0;)
    Out.push_back(uint8_t(Value >> (8 * I)));
}

// Code, version in the high nibble, and the length of what follows the 4-byte descriptor header.
void PutFeatureHeader(std::vector<uint8_t> &Out, uint16_t Code, uint8_t Length) {
  PutBe(Out, Code, 2);
  Out.push_back(0x10);
  Out.push_back(Length);
}

} // namespace

std::vector<uint8_t> BuildTcgLevel0Discovery(const TcgFeatures &F) {
  std::vector<uint8_t> Out;
  PutBe(Out, 0, 4); // parameter length, patched below
  PutBe(Out, 1, 4); // data structure revision
  Out.resize(48, 0);
  if (F.Tper) {
    PutFeatureHeader(Out, 0x0001, 12);
    Out.push_back(F.TperFlags);
    Out.resize(Out.size() + 11, 0);
  }
  if (F.Locking) {
    PutFeatureHeader(Out, 0x0002, 12);
    Out.push_back(F.LockingFlags);
    Out.resize(Out.size() + 11, 0);
  }
  if (F.OpalV2) {
    PutFeatureHeader(Out, 0x0203, 16);
    PutBe(Out, F.BaseComId, 2);
    PutBe(Out, F.NumComIds, 2);
    Out.push_back(0); // range crossing
    PutBe(Out, F.LockingAdmins, 2);
    PutBe(Out, F.LockingUsers, 2);
    Out.push_back(0); // initial C_PIN_SID is MSID
    Out.push_back(0); // revert keeps C_PIN_SID at MSID
    Out.resize(Out.size() + 5, 0);
  }
  uint32_t Length = uint32_t(Out.size() - 4);
  for (size_t I = 0; I < 4; ++I)
    Out[I] = uint8_t(Length >> (8 * (3 - I)));
  return Out;
}

} // namespace qv::host
