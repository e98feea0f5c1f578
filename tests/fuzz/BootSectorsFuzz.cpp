// Feeds the sectors a legacy boot looks at: the first 2048 bytes are an ISO volume descriptor
// (sector 17), the rest the first bytes of a boot catalog. Whatever passes must hold the bytes the
// checks stand for; nothing is read past the input.
#include <cstdint>
#include <cstring>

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

  // Left for the launch library's sector tests (the encrypted-volume signature and the MBR
  // partition starts) over Data: they join this target when that library is merged.
  return 0;
}
