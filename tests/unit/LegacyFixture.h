// What the legacy tests share: a legacy BIOS whose BBS table a test fills, and the bytes of BBS
// option paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/DevicePath.h"
#include "uefi/LegacyBios.h"

namespace qv::host::test {

// GetBbsInfo hands out Table (or ReportedCount entries of it); LegacyBoot records what it was given
// and returns BootStatus; CheckPciRom finds no ROM.
struct FakeLegacyBios {
  EFI_LEGACY_BIOS_PROTOCOL Protocol{}; // first: the shims turn This back into the fake
  std::vector<BBS_TABLE> Table;
  uint16_t ReportedCount = 0xFFFF; // 0xFFFF: the table's size
  int Boots = 0;
  uint16_t BootedType = 0;
  std::vector<uint8_t> BootedData;
  EFI_STATUS BootStatus = EFI_DEVICE_ERROR;

  explicit FakeLegacyBios(size_t Entries = 32) : Table(Entries) {
    Protocol.GetBbsInfo = GetBbsInfo;
    Protocol.LegacyBoot = LegacyBoot;
    Protocol.CheckPciRom = CheckPciRom;
    for (BBS_TABLE &E : Table) {
      E = {};
      E.BootPriority = BBS_IGNORE_ENTRY;
    }
  }
  FakeLegacyBios(const FakeLegacyBios &) = delete;

  // A usable, unprioritized entry.
  BBS_TABLE &Set(uint16_t Index, uint16_t DeviceType, uint32_t Ibv1 = 0, uint32_t Device = 0x1F,
                 uint32_t Function = 2) {
    BBS_TABLE &E = Table[Index];
    E.BootPriority = BBS_UNPRIORITIZED_ENTRY;
    E.DeviceType = DeviceType;
    E.IBV1 = Ibv1;
    E.Class = 1;
    E.SubClass = 6;
    E.Device = Device;
    E.Function = Function;
    return E;
  }
  // By value: the table is packed.
  uint16_t Priority(uint16_t Index) const { return Table[Index].BootPriority; }
  std::vector<uint16_t> Priorities(std::initializer_list<uint16_t> Indexes) const {
    std::vector<uint16_t> Out;
    for (uint16_t Index : Indexes)
      Out.push_back(Priority(Index));
    return Out;
  }

  static FakeLegacyBios &Of(EFI_LEGACY_BIOS_PROTOCOL *This) { return *reinterpret_cast<FakeLegacyBios *>(This); }
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **Hdd, UINT16 *Count,
                                      BBS_TABLE **Table) {
    FakeLegacyBios &Self = Of(This);
    *HddCount = 0;
    *Hdd = nullptr;
    *Count = Self.ReportedCount != 0xFFFF ? Self.ReportedCount : (UINT16)Self.Table.size();
    *Table = Self.Table.data();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *Node, UINT32 Size,
                                      VOID *Data) {
    FakeLegacyBios &Self = Of(This);
    ++Self.Boots;
    Self.BootedType = Node->DeviceType;
    Self.BootedData.assign(static_cast<uint8_t *>(Data), static_cast<uint8_t *>(Data) + Size);
    return Self.BootStatus;
  }
  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *, UINTN *) {
    return EFI_UNSUPPORTED;
  }
};

// A BBS node of DeviceType and Text followed by Device, a path with its end node (none: just the end).
inline std::vector<uint8_t> BbsPath(uint16_t DeviceType, const std::string &Text = "",
                                    const std::vector<uint8_t> &Device = {}, uint16_t StatusFlags = 0) {
  const size_t Length = sizeof(BBS_BBS_DEVICE_PATH) + Text.size() + 1;
  std::vector<uint8_t> Path = {BBS_DEVICE_PATH,      BBS_BBS_DP,
                               uint8_t(Length),      uint8_t(Length >> 8),
                               uint8_t(DeviceType),  uint8_t(DeviceType >> 8),
                               uint8_t(StatusFlags), uint8_t(StatusFlags >> 8)};
  Path.insert(Path.end(), Text.begin(), Text.end());
  Path.push_back(0);
  if (Device.empty()) {
    Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  } else {
    Path.insert(Path.end(), Device.begin(), Device.end());
  }
  return Path;
}

} // namespace qv::host::test
