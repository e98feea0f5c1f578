/*
 * Builds the raw Identify Controller and Identify Namespace blocks of a simulated NVMe disk from
 * its description, and reads a display name back out of a controller block. Both builders start
 * from a zeroed buffer and write at fixed byte offsets, so a field they leave out reads as zero.
 * NvmeChildName relies on the model and serial positions the controller builder uses, so those
 * must change together.
 */
#include "devices/IdentifyData.h"

#include <bit>

#include "uefi/DiskInfo.h"

namespace qv::host {

namespace {

void PutLe(std::vector<uint8_t> &Data, size_t Offset, uint64_t Value, size_t Bytes) {
  for (size_t I = 0; I < Bytes; ++I)
    Data[Offset + I] = uint8_t(Value >> (8 * I));
}

// Text longer than Length is cut, and shorter text is filled with spaces without a terminator.
void PutPadded(std::vector<uint8_t> &Data, size_t Offset, size_t Length, std::string_view Text) {
  for (size_t I = 0; I < Length; ++I)
    Data[Offset + I] = uint8_t(I < Text.size() ? Text[I] : ' ');
}

std::u16string TrimmedField(const std::vector<uint8_t> &Data, size_t Offset, size_t Length) {
  std::u16string Text(Data.begin() + Offset, Data.begin() + Offset + Length);
  while (!Text.empty() && Text.back() == u' ')
    Text.pop_back();
  return Text;
}

} // namespace

std::u16string NvmeChildName(const std::vector<uint8_t> &IdentifyController) {
  // The model field ends at byte 64 (24 + 40), so a shorter block yields an empty name.
  if (IdentifyController.size() < 64) return {};
  return TrimmedField(IdentifyController, 24, 40) + u" " + TrimmedField(IdentifyController, 4, 20);
}

std::vector<uint8_t> BuildNvmeIdentifyController(const DiskDescription &Disk, uint16_t PciVendorId,
                                                 uint16_t PciSubsystemVendorId) {
  std::vector<uint8_t> Data(NVME_IDENTIFY_DATA_SIZE, 0);
  PutLe(Data, 0, PciVendorId, 2);
  PutLe(Data, 2, PciSubsystemVendorId, 2);
  PutPadded(Data, 4, 20, Disk.Serial);
  PutPadded(Data, 24, 40, Disk.Model);
  PutPadded(Data, 64, 8, Disk.Firmware);
  Data[72] = 6;                                                // recommended arbitration burst
  PutLe(Data, 80, 0x00010400, 4);                              // version 1.4
  PutLe(Data, 256, Disk.TcgDiscovery.empty() ? 0 : 0x0001, 2); // Security Send/Receive
  Data[512] = 0x66;                                            // submission queue entries of 64 bytes
  Data[513] = 0x44;                                            // completion queue entries of 16 bytes
  PutLe(Data, 516, 1, 4);                                      // number of namespaces
  Data[525] = Disk.WriteCaching ? 1 : 0;                       // volatile write cache
  return Data;
}

// BlockSize must be a power of two for its trailing zero count to be the exponent: 512 gives 9,
// 4096 gives 12.
std::vector<uint8_t> BuildNvmeIdentifyNamespace(const DiskDescription &Disk, uint64_t BlockCount) {
  std::vector<uint8_t> Data(NVME_IDENTIFY_DATA_SIZE, 0);
  // Size, capacity and use all get the full count, so the namespace reports itself as fully
  // allocated.
  PutLe(Data, 0, BlockCount, 8);
  PutLe(Data, 8, BlockCount, 8);
  PutLe(Data, 16, BlockCount, 8);
  for (size_t I = 0; I < 8; ++I)
    Data[120 + I] = Disk.Eui64[I];
  // LBA format 0: no metadata, 2^LBADS-byte blocks.
  Data[130] = uint8_t(std::countr_zero(Disk.BlockSize));
  return Data;
}

} // namespace qv::host
