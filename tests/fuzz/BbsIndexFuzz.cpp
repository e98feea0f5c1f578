// Chooses the boot table entry for a device path and a table both taken from the input. Input: one
// byte of path length, the path bytes, three bytes of PCI location, then 69-byte table entries.
// The choice reads only inside the path and the table and names an entry that exists.
#include <cstdint>
#include <cstring>
#include <vector>

#include "RecoveryProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) return 0;
  const size_t PathSize = Data[0];
  if (Size < 1 + PathSize + 3) return 0;
  std::vector<uint8_t> Path(Data + 1, Data + 1 + PathSize);
  const uint8_t *Pci = Data + 1 + PathSize;
  const QV_PCI_LOCATION Location = {Pci[0], UINTN(Pci[1] & 0x1F), UINTN(Pci[2] & 0x07)};
  const size_t Rest = Size - (1 + PathSize + 3);
  const size_t Count = Rest / sizeof(BBS_TABLE);
  std::vector<BBS_TABLE> Table(Count);
  if (Count != 0) std::memcpy(Table.data(), Pci + 3, Count * sizeof(BBS_TABLE));
  // Path data must be addressable even when empty.
  Path.reserve(1);
  UINT16 Index = 0;
  const auto *P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  for (const QV_PCI_LOCATION *Where : {&Location, static_cast<const QV_PCI_LOCATION *>(nullptr)}) {
    if (ChooseBbsIndex(P, Path.size(), Where, Table.data(), Table.size(), &Index) && Index >= Count) __builtin_trap();
  }
  return 0;
}
