/*
 * Keeps host memory for the legacy region together with a table of per-granule flags, and answers
 * the region protocol's calls from that table. The constructor picks where the memory lives, and
 * Host and Address translate between region addresses and that mapping. Decode, Lock, BootLock and
 * Unlock each hand a small change to Apply, which checks the range and runs the change over the
 * granules it touches. State and Descriptors read the flags back. The flags are bookkeeping:
 * changing them does not alter the protection of the mapped pages.
 */
#include "firmware/LegacyRegion.h"

#include <sys/mman.h>

#include <cstring>

namespace qv::host {

LegacyRegion::LegacyRegion() {
  void *Wanted = reinterpret_cast<void *>(uintptr_t(LEGACY_REGION_START));
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  // MAP_FIXED_NOREPLACE fails when something already occupies the range, where plain MAP_FIXED
  // would silently replace that mapping.
  void *P = mmap(Wanted, kLegacyRegionSize, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels without MAP_FIXED_NOREPLACE take the address as a hint and may place it elsewhere.
  if (P != MAP_FAILED && P != Wanted) {
    munmap(P, kLegacyRegionSize);
    P = MAP_FAILED;
  }
  // Taken before the fallback below, which can also leave a valid P, but at an address of the
  // kernel's choosing.
  mIdentity = P != MAP_FAILED;
  if (P == MAP_FAILED) P = mmap(nullptr, kLegacyRegionSize, PROT_READ | PROT_WRITE, kFlags, -1, 0);
  mMemory = P == MAP_FAILED ? nullptr : static_cast<uint8_t *>(P);
}

LegacyRegion::~LegacyRegion() {
  if (mMemory != nullptr) munmap(mMemory, kLegacyRegionSize);
}

uint8_t *LegacyRegion::Host(uint32_t Address) const {
  if (mMemory == nullptr || Address < LEGACY_REGION_START || Address >= LEGACY_REGION_END) return nullptr;
  return mMemory + (Address - LEGACY_REGION_START);
}

uint32_t LegacyRegion::Address(const void *Host) const {
  const auto *P = static_cast<const uint8_t *>(Host);
  // 0 can stand for "outside" because the region starts at 0xC0000. A failed mapping gives 0 for
  // every pointer.
  if (mMemory == nullptr || P < mMemory || P >= mMemory + kLegacyRegionSize) return 0;
  return LEGACY_REGION_START + uint32_t(P - mMemory);
}

bool LegacyRegion::Valid(uint32_t Start, uint32_t Length) const {
  // Length is compared with the room left after Start, because Start + Length could wrap around in
  // 32 bits. Start 0xFC000 leaves 0x4000, so a Length of 0x4001 is refused.
  return Length != 0 && Start >= LEGACY_REGION_START && Start < LEGACY_REGION_END &&
         Length <= LEGACY_REGION_END - Start;
}

// F is called twice per granule: with Commit false it only says whether the change is allowed,
// with Commit true it makes it. The second pass ignores the status, so F must report every refusal
// in the first.
template <class Change>
EFI_STATUS LegacyRegion::Apply(uint32_t Start, uint32_t Length, uint32_t *Granularity, Change &&F) {
  if (!Valid(Start, Length)) return EFI_INVALID_PARAMETER;
  const size_t First = (Start - LEGACY_REGION_START) / kLegacyRegionGranularity;
  // Index of the granule holding the last byte, so a partly covered granule changes as a whole.
  // Start 0xC3FFF with Length 2 ends at 0xC4000 and touches granules 0 and 1.
  const size_t Last = (Start + Length - 1 - LEGACY_REGION_START) / kLegacyRegionGranularity;
  // Checked over the whole range first, so a refused call changes nothing.
  for (size_t I = First; I <= Last; ++I) {
    EFI_STATUS Status = F(mGranules[I], false);
    if (EFI_ERROR(Status)) return Status;
  }
  for (size_t I = First; I <= Last; ++I)
    (void)F(mGranules[I], true);
  if (Granularity != nullptr) *Granularity = kLegacyRegionGranularity;
  return EFI_SUCCESS;
}

EFI_STATUS LegacyRegion::Decode(uint32_t Start, uint32_t Length, bool On, uint32_t *Granularity) {
  return Apply(Start, Length, Granularity, [On](LegacyGranule &G, bool Commit) {
    if (Commit) G.Decoded = On;
    return EFI_SUCCESS;
  });
}

EFI_STATUS LegacyRegion::Lock(uint32_t Start, uint32_t Length, uint32_t *Granularity) {
  return Apply(Start, Length, Granularity, [](LegacyGranule &G, bool Commit) {
    if (Commit) G.WriteEnabled = false;
    return EFI_SUCCESS;
  });
}

EFI_STATUS LegacyRegion::BootLock(uint32_t Start, uint32_t Length, uint32_t *Granularity) {
  return Apply(Start, Length, Granularity, [](LegacyGranule &G, bool Commit) {
    // Decoding is carried over; only write access and the lock change.
    if (Commit) G = {G.Decoded, false, true};
    return EFI_SUCCESS;
  });
}

EFI_STATUS LegacyRegion::Unlock(uint32_t Start, uint32_t Length, uint32_t *Granularity) {
  return Apply(Start, Length, Granularity, [](LegacyGranule &G, bool Commit) {
    if (G.BootLocked) return EFI_ACCESS_DENIED;
    if (Commit) G.WriteEnabled = true;
    return EFI_SUCCESS;
  });
}

const LegacyGranule &LegacyRegion::State(uint32_t Address) const {
  static const LegacyGranule kOutside{false, false, false};
  if (!Valid(Address, 1)) return kOutside;
  return mGranules[(Address - LEGACY_REGION_START) / kLegacyRegionGranularity];
}

std::vector<EFI_LEGACY_REGION_DESCRIPTOR> LegacyRegion::Descriptors() const {
  std::vector<EFI_LEGACY_REGION_DESCRIPTOR> List;
  size_t RunStart = 0;
  for (size_t I = 1; I <= mGranules.size(); ++I) {
    if (I < mGranules.size() && mGranules[I] == mGranules[RunStart]) continue;
    const LegacyGranule &G = mGranules[RunStart];
    const uint32_t Start = LEGACY_REGION_START + uint32_t(RunStart) * kLegacyRegionGranularity;
    const uint32_t Length = uint32_t(I - RunStart) * kLegacyRegionGranularity;
    const EFI_LEGACY_REGION_ATTRIBUTE Attributes[] = {
        G.Decoded ? LegacyRegionDecoded : LegacyRegionNotDecoded,
        G.WriteEnabled ? LegacyRegionWriteEnabled : LegacyRegionWriteDisabled,
        G.BootLocked ? LegacyRegionBootLocked : LegacyRegionNotLocked,
    };
    for (EFI_LEGACY_REGION_ATTRIBUTE A : Attributes)
      List.push_back({Start, Length, A, kLegacyRegionGranularity});
    RunStart = I;
  }
  return List;
}

} // namespace qv::host
