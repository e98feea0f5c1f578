/*
 * Builds the standard SCSI INQUIRY reply for a described disk, with text fields cut or
 * space-padded to their fixed widths.
 */
#include "devices/IdentifyData.h"

#include "uefi/DiskInfo.h"

namespace qv::host {

namespace {

void PutPadded(std::vector<uint8_t> &Data, size_t Offset, size_t Length, std::string_view Text) {
  for (size_t I = 0; I < Length; ++I)
    Data[Offset + I] = uint8_t(I < Text.size() ? Text[I] : ' ');
}

} // namespace

std::vector<uint8_t> BuildScsiInquiry(const DiskDescription &Disk) {
  std::vector<uint8_t> Data(SCSI_STANDARD_INQUIRY_SIZE, 0);
  Data[0] = Disk.Kind == DiskKind::Atapi ? 0x05 : 0x00;
  Data[1] = Disk.Removable ? 0x80 : 0x00;
  Data[2] = 0x06; // SPC-4
  Data[3] = 0x02; // response data format
  // The additional length counts the bytes after byte 4, hence the size less 5: a 36-byte reply
  // would give 31.
  Data[4] = uint8_t(SCSI_STANDARD_INQUIRY_SIZE - 5);
  PutPadded(Data, 8, 8, Disk.Vendor);
  PutPadded(Data, 16, 16, Disk.Model);
  PutPadded(Data, 32, 4, Disk.Firmware);
  return Data;
}

} // namespace qv::host
