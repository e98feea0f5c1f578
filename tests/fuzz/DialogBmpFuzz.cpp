// Feeds bytes to the dialog picture check. It must never read past the bytes, and an image it
// accepts must hold its palette and every row the info promises, which the walk below reads.
#include <cstdint>
#include <vector>

#include "services/DialogRecords.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of its own size, so that a read past it is caught.
  std::vector<uint8_t> Image(Data, Data + Size);
  DIALOG_BMP_INFO Info;
  if (!DialogCheckBmp(Image.data(), Image.size(), &Info)) return 0;
  Check(Info.Width >= 1 && Info.Width <= DIALOG_MAX_BMP_SIDE && Info.Height >= 1 && Info.Height <= DIALOG_MAX_BMP_SIDE);
  Check(Info.RowBytes % 4 == 0 && uint64_t(Info.RowBytes) * 8 >= uint64_t(Info.Width) * Info.BitCount);
  volatile uint8_t Sum = 0;
  for (uint32_t Entry = 0; Entry < Info.PaletteEntries; ++Entry)
    Sum += Image.at(Info.PaletteOffset + Entry * 4 + 3);
  Check(Info.PaletteEntries == 0 || Info.PaletteOffset + Info.PaletteEntries * 4 <= Info.PixelOffset);
  for (int32_t Row = 0; Row < Info.Height; ++Row)
    Sum += Image.at(Info.PixelOffset + size_t(Row) * Info.RowBytes + Info.RowBytes - 1);
  // The descriptor form agrees with the bare check.
  DIALOG_IMAGE_DESCRIPTOR Descriptor = {0, DIALOG_IMAGE_KIND_BMP, Image.data(), static_cast<UINT32>(Image.size())};
  Check(Image.size() > UINT32_MAX || DialogCheckImage(&Descriptor, nullptr));
  return 0;
}
