// Arbitrary bytes as a PE32+ file: parse, lay out and relocate into a buffer (never executed), with
// every stage allowed to refuse but none to read or write outside its spans.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  qv::host::PeInfo Info;
  std::span<const uint8_t> File(Data, Size);
  if (EFI_ERROR(qv::host::ParsePeImage(File, Info).Status)) return 0;
  // Big images parse fine but are not worth laying out in a fuzzer.
  if (Info.SizeOfImage > (16u << 20)) return 0;
  std::vector<uint8_t> Image(Info.SizeOfImage);
  if (EFI_ERROR(qv::host::LayOutPeImage(File, Info, Image).Status)) return 0;
  (void)qv::host::RelocatePeImage(Image, Info, 0x123456789000ull);
  return 0;
}
