// Feeds the sectors the boot path looks at: the first 2048 bytes are an ISO volume descriptor
// (sector 17), the rest the first bytes of a boot catalog; the whole input, as one block, is also a
// candidate encrypted-volume boot sector and an MBR. Whatever passes must hold the bytes the checks
// stand for; nothing is read past the input.
#include <cstdint>
#include <cstring>

#include "bootlib/BootLaunch.h"
#include "bootlib/LegacyBoot.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

constexpr size_t kSector = 2048;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const size_t DescriptorSize = Size < kSector ? Size : kSector;
  UINT32 Catalog = 0;
  if (ParseElToritoBootRecord(Data, DescriptorSize, &Catalog)) {
    Check(DescriptorSize >= 75 && std::memcmp(Data + 1, "CD001", 5) == 0);
    Check(std::memcmp(Data + 7, "EL TORITO SPECIFICATION", 23) == 0);
    UINT32 Pointer;
    std::memcpy(&Pointer, Data + 71, sizeof(Pointer));
    Check(Pointer == Catalog);
  }
  const uint8_t *CatalogBytes = Data + DescriptorSize;
  const size_t CatalogSize = Size - DescriptorSize;
  if (IsBootableCatalog(CatalogBytes, CatalogSize))
    Check(CatalogSize >= 33 && CatalogBytes[0] == 1 && CatalogBytes[30] == 0x55 && CatalogBytes[31] == 0xAA &&
          CatalogBytes[32] == 0x88);

  if (IsEncryptedVolumeSector(Data, Size)) {
    Check(Size >= 36 && std::memcmp(Data + 3, "-FVE-FS-", 8) == 0);
    for (size_t At = 14; At <= 20; ++At)
      Check(Data[At] == 0);
    Check(Data[22] == 0 && Data[23] == 0 && Data[32] == 0 && Data[33] == 0 && Data[34] == 0 && Data[35] == 0);
  }
  UINT32 Starts[4];
  if (ReadMbrPartitionStarts(Data, Size, Starts)) {
    Check(Size >= 512);
    for (size_t Entry = 0; Entry < 4; ++Entry) {
      UINT32 Start;
      std::memcpy(&Start, Data + 0x1BE + Entry * 16 + 8, sizeof(Start));
      Check(Start == Starts[Entry]);
    }
  }
  return 0;
}
