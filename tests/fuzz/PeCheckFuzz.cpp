// Feeds bytes to the removable-media loader check. It must never read past the bytes, and what it
// accepts must carry, at the offsets the PE format gives, exactly the fields it reported.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bootlib/PeCheck.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

uint32_t Le(const std::vector<uint8_t> &Bytes, size_t At, size_t Width) {
  uint32_t Value = 0;
  for (size_t I = 0; I < Width; ++I)
    Value |= uint32_t(Bytes.at(At + I)) << (8 * I);
  return Value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of its own size, so that a read past it is caught.
  std::vector<uint8_t> Image(Data, Data + Size);
  QV_PE_HEADER_INFO Info;
  EFI_STATUS Status = ReadPeHeaderInfo(Image.data(), Image.size(), &Info);
  BOOLEAN Loader = IsRemovableMediaLoader(Image.data(), Image.size());
  if (Status != EFI_SUCCESS) {
    Check(Status == EFI_UNSUPPORTED || (Size == 0 && Status == EFI_INVALID_PARAMETER));
    Check(!Loader);
    return 0;
  }
  // Vector::at throws past the end; an accepted image has every field inside it.
  Check(Le(Image, 0, 2) == QV_PE_DOS_SIGNATURE);
  size_t Pe = Le(Image, 0x3C, 4);
  Check(Le(Image, Pe, 4) == QV_PE_SIGNATURE);
  Check(Le(Image, Pe + 4, 2) == Info.Machine);
  Check(Le(Image, Pe + 20, 2) >= 70);
  Check(Le(Image, Pe + 24, 2) == Info.Magic);
  Check(Info.Magic == QV_PE_MAGIC_PE32 || Info.Magic == QV_PE_MAGIC_PE32_PLUS);
  Check(Le(Image, Pe + 24 + 68, 2) == Info.Subsystem);
  bool Expected = (Info.Machine == QV_PE_MACHINE_X64 || Info.Machine == QV_PE_MACHINE_EBC) &&
                  Info.Subsystem == QV_PE_SUBSYSTEM_EFI_APPLICATION;
  Check(Loader == (Expected ? TRUE : FALSE));
  return 0;
}
