#include "firmware/SmbiosRecords.h"

#include <cstring>

#include "firmware/SmbiosTable.h"
#include "uefi/Smbios.h"

namespace qv::host {

namespace {

// Fixed handles: one per base record, memory devices counting up from theirs.
constexpr uint16_t kBiosHandle = 0x0000;
constexpr uint16_t kSystemHandle = 0x0001;
constexpr uint16_t kBaseboardHandle = 0x0002;
constexpr uint16_t kChassisHandle = 0x0003;
constexpr uint16_t kProcessorHandle = 0x0004;
constexpr uint16_t kMemoryArrayHandle = 0x0010;
constexpr uint16_t kFirstMemoryDeviceHandle = 0x0011;
constexpr uint16_t kBootInformationHandle = 0x0200; // after any number of memory devices
constexpr uint16_t kNotProvided = 0xFFFE;

// PCI, flash upgradeable, shadowing, CD boot, selectable boot, EDD.
constexpr uint64_t kBiosCharacteristics =
    (1ull << 7) | (1ull << 11) | (1ull << 12) | (1ull << 15) | (1ull << 16) | (1ull << 19);
constexpr uint8_t kBiosExtension1 = 0x03; // ACPI, USB legacy
constexpr uint8_t kBiosExtension2 = 0x0D; // BBS, targeted content distribution, UEFI

std::vector<uint8_t> BiosRecord(const SmbiosConfig &C) {
  return SmbiosRecordWriter(SMBIOS_TYPE_BIOS_INFORMATION, kBiosHandle)
      .String(C.Bios.Vendor)
      .String(C.Bios.Version)
      .U16(0xE000) // starting segment
      .String(C.Bios.ReleaseDate)
      .U8(0xFF) // ROM size: see the extended size
      .U64(kBiosCharacteristics)
      .U8(kBiosExtension1)
      .U8(kBiosExtension2)
      .U8(C.Bios.MajorRelease)
      .U8(C.Bios.MinorRelease)
      .U8(0xFF) // no embedded controller firmware
      .U8(0xFF)
      .U16(C.Bios.RomSizeMiB & 0x3FFF) // unit bits 15:14 = 0: MiB
      .Finish();
}

std::vector<uint8_t> SystemRecord(const SmbiosConfig &C) {
  uint8_t Uuid[16];
  // SMBIOS stores the first three UUID fields little-endian, exactly as EFI_GUID lies in memory.
  std::memcpy(Uuid, &C.System.Uuid, sizeof(Uuid));
  return SmbiosRecordWriter(SMBIOS_TYPE_SYSTEM_INFORMATION, kSystemHandle)
      .String(C.System.Manufacturer)
      .String(C.System.ProductName)
      .String(C.System.Version)
      .String(C.System.SerialNumber)
      .Bytes(Uuid)
      .U8(C.System.WakeUpType)
      .String(C.System.SkuNumber)
      .String(C.System.Family)
      .Finish();
}

std::vector<uint8_t> BaseboardRecord(const SmbiosConfig &C) {
  return SmbiosRecordWriter(SMBIOS_TYPE_BASEBOARD_INFORMATION, kBaseboardHandle)
      .String(C.Baseboard.Manufacturer)
      .String(C.Baseboard.Product)
      .String(C.Baseboard.Version)
      .String(C.Baseboard.SerialNumber)
      .String(C.Baseboard.AssetTag)
      .U8(0x01) // feature flags: hosting board
      .String(C.Baseboard.LocationInChassis)
      .U16(kChassisHandle)
      .U8(0x0A) // board type: motherboard
      .U8(0)    // no contained object handles
      .Finish();
}

std::vector<uint8_t> ChassisRecord(const SmbiosConfig &C) {
  constexpr uint8_t kSafe = 0x03;
  return SmbiosRecordWriter(SMBIOS_TYPE_SYSTEM_ENCLOSURE, kChassisHandle)
      .String(C.Chassis.Manufacturer)
      .U8(C.Chassis.Type)
      .String(C.Chassis.Version)
      .String(C.Chassis.SerialNumber)
      .String(C.Chassis.AssetTag)
      .U8(kSafe) // boot-up state
      .U8(kSafe) // power supply state
      .U8(kSafe) // thermal state
      .U8(0x03)  // security status: none
      .U32(0)    // OEM-defined
      .U8(0)     // height unspecified
      .U8(1)     // power cords
      .U8(0)     // contained elements
      .U8(0)     // contained element record length
      .String(C.Chassis.SkuNumber)
      .Finish();
}

std::vector<uint8_t> ProcessorRecord(const SmbiosConfig &C) {
  const auto &P = C.Processor;
  constexpr uint16_t kNoCache = 0xFFFF;
  // 64-bit capable, multi-core, hardware threads, execute protection, virtualization, power control.
  constexpr uint16_t kCharacteristics = 0x00FC;
  return SmbiosRecordWriter(SMBIOS_TYPE_PROCESSOR_INFORMATION, kProcessorHandle)
      .String(P.SocketDesignation)
      .U8(0x03) // central processor
      .U8(P.Family)
      .String(P.Manufacturer)
      .U64(P.ProcessorId)
      .String(P.Version)
      .U8(0x80 | 8) // 0.8 V
      .U16(P.ExternalClockMhz)
      .U16(P.MaxSpeedMhz)
      .U16(P.CurrentSpeedMhz)
      .U8(0x41) // socket populated, CPU enabled
      .U8(0x06) // upgrade: none (soldered)
      .U16(kNoCache)
      .U16(kNoCache)
      .U16(kNoCache)
      .String("") // serial number
      .String("") // asset tag
      .String("") // part number
      .U8(P.CoreCount)
      .U8(P.CoreCount)
      .U8(P.ThreadCount)
      .U16(kCharacteristics)
      .U16(P.Family)
      .U16(P.CoreCount)
      .U16(P.CoreCount)
      .U16(P.ThreadCount)
      .Finish();
}

std::vector<uint8_t> MemoryArrayRecord(const SmbiosConfig &C) {
  return SmbiosRecordWriter(SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY, kMemoryArrayHandle)
      .U8(0x03) // location: system board
      .U8(0x03) // use: system memory
      .U8(0x03) // error correction: none
      .U32(uint32_t(C.MaxMemoryGiB) * 1024 * 1024)
      .U16(kNotProvided)
      .U16(uint16_t(C.Memory.size()))
      .U64(0) // extended maximum capacity: unused
      .Finish();
}

std::vector<uint8_t> MemoryDeviceRecord(const SmbiosMemoryDevice &D, uint16_t Handle) {
  // Sizes from 32 GiB up do not fit the 15-bit MiB field and go to the extended size.
  const bool Extended = D.SizeMiB >= 0x7FFF;
  constexpr uint16_t kMillivolts = 1200;
  return SmbiosRecordWriter(SMBIOS_TYPE_MEMORY_DEVICE, Handle)
      .U16(kMemoryArrayHandle)
      .U16(kNotProvided)
      .U16(64) // total width
      .U16(64) // data width
      .U16(Extended ? 0x7FFF : uint16_t(D.SizeMiB))
      .U8(D.FormFactor)
      .U8(0) // not part of a set
      .String(D.DeviceLocator)
      .String(D.BankLocator)
      .U8(D.MemoryType)
      .U16(0x0080) // type detail: synchronous
      .U16(D.SpeedMts)
      .String(D.Manufacturer)
      .String(D.SerialNumber)
      .String("") // asset tag
      .String(D.PartNumber)
      .U8(1) // rank
      .U32(Extended ? D.SizeMiB : 0)
      .U16(D.SpeedMts) // configured speed
      .U16(kMillivolts)
      .U16(kMillivolts)
      .U16(kMillivolts)
      .U8(0x03)    // technology: DRAM
      .U16(0x0008) // operating mode: volatile memory
      .String("")  // firmware version
      .U16(0)      // module manufacturer, product, controller manufacturer, product: unknown
      .U16(0)
      .U16(0)
      .U16(0)
      .U64(0) // non-volatile size
      .U64(uint64_t(D.SizeMiB) << 20)
      .U64(0) // cache size
      .U64(0) // logical size
      .U32(0) // extended speeds: in the 16-bit fields
      .U32(0)
      .Finish();
}

std::vector<uint8_t> BootInformationRecord(const SmbiosConfig &C) {
  constexpr uint8_t kReserved[6] = {};
  return SmbiosRecordWriter(SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION, kBootInformationHandle)
      .Bytes(kReserved)
      .U8(C.BootStatus)
      .Finish();
}

} // namespace

std::vector<std::vector<uint8_t>> SmbiosBaseRecords(const SmbiosConfig &Config) {
  std::vector<std::vector<uint8_t>> Records = {BiosRecord(Config),      SystemRecord(Config),
                                               BaseboardRecord(Config), ChassisRecord(Config),
                                               ProcessorRecord(Config), MemoryArrayRecord(Config)};
  for (size_t I = 0; I < Config.Memory.size(); ++I)
    Records.push_back(MemoryDeviceRecord(Config.Memory[I], uint16_t(kFirstMemoryDeviceHandle + I)));
  Records.push_back(BootInformationRecord(Config));
  return Records;
}

} // namespace qv::host
