// The legacy region 0xC0000-0xFFFFF: 256 KiB of host memory and, per 16 KiB granule, whether it is
// decoded to RAM, writable and boot-locked, as a chipset's PAM registers would say. The rules of
// EFI_LEGACY_REGION2_PROTOCOL over that state; no service calls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "uefi/LegacyRegion2.h"

namespace qv::host {

constexpr uint32_t kLegacyRegionGranularity = 0x4000;
constexpr uint32_t kLegacyRegionSize = LEGACY_REGION_END - LEGACY_REGION_START;

struct LegacyGranule {
  bool Decoded = true;
  bool WriteEnabled = true;
  bool BootLocked = false;
  bool operator==(const LegacyGranule &) const = default;
};

class LegacyRegion {
public:
  // Maps the memory at host address 0xC0000 when it is free, so real-mode segment:offset pointers
  // work as they do on the machine; elsewhere otherwise (Identity() false).
  LegacyRegion();
  ~LegacyRegion();
  LegacyRegion(const LegacyRegion &) = delete;
  LegacyRegion &operator=(const LegacyRegion &) = delete;

  bool Identity() const { return mIdentity; }
  // The host byte at a legacy address, or null outside the region.
  uint8_t *Host(uint32_t Address) const;
  uint8_t *Host(uint16_t Segment, uint16_t Offset) const { return Host((uint32_t(Segment) << 4) + Offset); }
  // The legacy address of a host pointer into the region, or 0 outside it.
  uint32_t Address(const void *Host) const;

  // Each: EFI_SUCCESS, Granularity (when given) set to the granule size; EFI_INVALID_PARAMETER for
  // an empty range or one reaching outside the region.
  EFI_STATUS Decode(uint32_t Start, uint32_t Length, bool On, uint32_t *Granularity);
  EFI_STATUS Lock(uint32_t Start, uint32_t Length, uint32_t *Granularity);
  // Locked for the OS: Unlock of a boot-locked granule is EFI_ACCESS_DENIED from then on.
  EFI_STATUS BootLock(uint32_t Start, uint32_t Length, uint32_t *Granularity);
  EFI_STATUS Unlock(uint32_t Start, uint32_t Length, uint32_t *Granularity);

  const LegacyGranule &State(uint32_t Address) const;
  // Runs of equal granules, three descriptors each (decode, write, boot-lock attribute).
  std::vector<EFI_LEGACY_REGION_DESCRIPTOR> Descriptors() const;

private:
  bool Valid(uint32_t Start, uint32_t Length) const;
  template <class Change> EFI_STATUS Apply(uint32_t Start, uint32_t Length, uint32_t *Granularity, Change &&F);

  uint8_t *mMemory = nullptr;
  bool mIdentity = false;
  std::array<LegacyGranule, kLegacyRegionSize / kLegacyRegionGranularity> mGranules{};
};

} // namespace qv::host
