// Fuzzes the SMBIOS readers and the protocol's record rules: any bytes read as a dump file (entry
// point, then the table it points to) and as a structure table must give a result whose records lie
// inside the input and re-serialize to the bytes they came from; any bytes the store accepts as a
// record must make a table the reader accepts.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/SmbiosStore.h"
#include "firmware/SmbiosTable.h"

namespace {

using qv::host::ReadSmbios3EntryPoint;
using qv::host::ReadSmbiosTable;
using qv::host::SmbiosStore;
using qv::host::SmbiosTableRead;

void CheckTable(std::span<const uint8_t> Table) {
  SmbiosTableRead Read = ReadSmbiosTable(Table);
  size_t Offset = 0;
  for (const auto &R : Read.Records) {
    if (R.Offset != Offset || R.Size > Table.size() - Offset) std::abort();
    std::vector<uint8_t> Again(R.Formatted.begin(), R.Formatted.end());
    for (const std::string &S : R.Strings) {
      Again.insert(Again.end(), S.begin(), S.end());
      Again.push_back(0);
    }
    if (R.Strings.empty()) Again.push_back(0);
    Again.push_back(0);
    if (Again.size() != R.Size || std::memcmp(Again.data(), Table.data() + Offset, R.Size) != 0) std::abort();
    Offset += R.Size;
  }
  if (Read.Ok() && (Read.Records.empty() || Read.Records.back().Type != SMBIOS_TYPE_END_OF_TABLE)) std::abort();
}

void CheckStore(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < sizeof(EFI_SMBIOS_TABLE_HEADER)) return;
  // Padding past the input: the store reads a producer's record up to its terminator, which the
  // padding always supplies, so its scan stays inside the buffer.
  std::vector<uint8_t> Record(Bytes.begin(), Bytes.end());
  Record.resize(Record.size() + 255 * 66 + 2, 0);
  SmbiosStore Store;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  if (EFI_ERROR(Store.Add(nullptr, Handle, *reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(Record.data())))) return;
  if (!ReadSmbiosTable(Store.Table()).Ok()) std::abort();
  UINTN Number = 1;
  (void)Store.UpdateString(Handle, Number, "replacement");
  if (!ReadSmbiosTable(Store.Table()).Ok()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::span<const uint8_t> Input(Data, Size);
  CheckTable(Input);
  if (auto Ep = ReadSmbios3EntryPoint(Input)) {
    if (Ep->TableAddress < Size) {
      const size_t Length = std::min<uint64_t>(Ep->TableMaximumSize, Size - Ep->TableAddress);
      CheckTable(Input.subspan(Ep->TableAddress, Length));
    }
  }
  CheckStore(Input);
  return 0;
}
