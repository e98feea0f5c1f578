// The identification data simulated drives report, built from their description: ATA IDENTIFY
// (PACKET) DEVICE, NVMe Identify Controller/Namespace and SCSI standard INQUIRY. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/MachineDevices.h"

namespace qv::host {

// IDENTIFY DEVICE for a disk of BlockCount logical blocks: strings byte-swapped within each word
// (serial words 10-19, firmware 23-26, model 27-46), capacity in words 60-61 and 100-103, the
// logical sector size in words 106 and 117-118, trusted computing in word 48 when the disk has TCG
// data, and the integrity word 255.
std::array<uint8_t, 512> BuildAtaIdentify(const DiskDescription &Disk, uint64_t BlockCount);
// IDENTIFY PACKET DEVICE of an ATAPI CD/DVD drive.
std::array<uint8_t, 512> BuildAtapiIdentify(const DiskDescription &Disk);
// Writes Text into Words 16-bit words as ATA strings are stored: space padded, the first character
// of each pair in the high byte.
void PutAtaString(uint8_t *Words, size_t WordCount, std::string_view Text);

// Identify Controller (CNS 01h): PCI vendor, serial bytes 4-23, model 24-63, firmware 64-71, space
// padded; OACS bit 0 when the disk has TCG data; one namespace.
std::vector<uint8_t> BuildNvmeIdentifyController(const DiskDescription &Disk, uint16_t PciVendorId,
                                                 uint16_t PciSubsystemVendorId);
// The name the NVMe driver gives a namespace child through Component Name 2: the model (bytes 24-63
// of Identify Controller), a space, the serial (4-23), each with its trailing spaces trimmed and
// every other byte as it is. Empty when the data is too short to hold both.
std::u16string NvmeChildName(const std::vector<uint8_t> &IdentifyController);
// Identify Namespace (CNS 00h): size, capacity and use in blocks, one LBA format, EUI-64.
std::vector<uint8_t> BuildNvmeIdentifyNamespace(const DiskDescription &Disk, uint64_t BlockCount);

// Standard INQUIRY data (96 bytes): direct-access or CD/DVD device type, removable bit, vendor
// (bytes 8-15), product (16-31) from Model and revision (32-35) from Firmware.
std::vector<uint8_t> BuildScsiInquiry(const DiskDescription &Disk);

} // namespace qv::host
