/*
 * Stamps a table header's checksum; HeaderSize and the covered fields must be final beforehand.
 */
#include "runtime/Crc32.h"

namespace qv::host {

void SetTableHeaderCrc(EFI_TABLE_HEADER &Header) {
  Header.CRC32 = 0;
  Header.CRC32 = ComputeCrc32(&Header, Header.HeaderSize);
}

} // namespace qv::host
