// The records a business laptop's firmware publishes, from a plain description the scenario fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace qv::host {

struct SmbiosMemoryDevice {
  std::string DeviceLocator = "DIMM A";
  std::string BankLocator = "BANK 0";
  std::string Manufacturer = "Quiet Valley Memory";
  std::string SerialNumber = "00000001";
  std::string PartNumber = "QV8G3200SO";
  uint32_t SizeMiB = 8192;
  uint16_t SpeedMts = 3200;
  uint8_t FormFactor = 0x0D; // SODIMM
  uint8_t MemoryType = 0x1A; // DDR4
};

struct SmbiosConfig {
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 4;
  struct {
    std::string Vendor = "Quiet Valley Firmware";
    std::string Version = "QV 1.00";
    std::string ReleaseDate = "01/15/2024"; // mm/dd/yyyy, as SMBIOS requires
    uint8_t MajorRelease = 1;
    uint8_t MinorRelease = 0;
    uint16_t RomSizeMiB = 16;
  } Bios;
  struct {
    std::string Manufacturer = "Quiet Valley Computers";
    std::string ProductName = "QV Notebook 14";
    std::string Version = "1.0";
    std::string SerialNumber = "QV14-0001";
    std::string SkuNumber = "QV14-BIZ";
    std::string Family = "QV Notebook";
    EFI_GUID Uuid = {0x4c4c4544, 0x0051, 0x5610, {0x80, 0x31, 0xb4, 0xc0, 0x4f, 0x51, 0x56, 0x31}};
    uint8_t WakeUpType = 0x06; // power switch
  } System;
  struct {
    std::string Manufacturer = "Quiet Valley Computers";
    std::string Product = "QV14 Mainboard";
    std::string Version = "A01";
    std::string SerialNumber = "MB-0001";
    std::string AssetTag = "";
    std::string LocationInChassis = "Base";
  } Baseboard;
  struct {
    std::string Manufacturer = "Quiet Valley Computers";
    uint8_t Type = 0x0A; // notebook
    std::string Version = "1.0";
    std::string SerialNumber = "CH-0001";
    std::string AssetTag = "";
    std::string SkuNumber = "Notebook";
  } Chassis;
  struct {
    std::string SocketDesignation = "U3E1";
    std::string Manufacturer = "Intel(R) Corporation";
    std::string Version = "Intel(R) Core(TM) i5-1145G7 CPU @ 2.60GHz";
    uint8_t Family = 0xCD;                        // Core i5
    uint64_t ProcessorId = 0xBFEBFBFF000806C1ull; // CPUID 1: EDX in the high half, EAX in the low
    uint16_t ExternalClockMhz = 100;
    uint16_t MaxSpeedMhz = 4400;
    uint16_t CurrentSpeedMhz = 2600;
    uint8_t CoreCount = 4;
    uint8_t ThreadCount = 8;
  } Processor;
  std::vector<SmbiosMemoryDevice> Memory = {
      SmbiosMemoryDevice{},
      SmbiosMemoryDevice{.DeviceLocator = "DIMM B", .BankLocator = "BANK 2", .SerialNumber = "00000002"}};
  uint16_t MaxMemoryGiB = 64;
  uint8_t BootStatus = 0; // no errors detected
};

// The base records in table order (0, 1, 2, 3, 4, 16, 17..., 32), each a complete record with its
// string set and a fixed handle, so cross-references (board to chassis, device to array) hold.
std::vector<std::vector<uint8_t>> SmbiosBaseRecords(const SmbiosConfig &Config);

} // namespace qv::host
