// Feeds bytes to the load option parser as the data of a Boot#### variable. An accepted option must
// point only inside its bytes, and must survive being written back and parsed again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FuzzRuntime.h"
#include "bootlib/LoadOption.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

bool Inside(const VOID *Pointer, UINTN Length, const UINT8 *Data, UINTN Size) {
  const UINT8 *P = static_cast<const UINT8 *>(Pointer);
  // The order of the tests matters: a pointer before Data is refused before the subtraction, and
  // Length <= Size keeps Size - Length from wrapping. With Size 20 and Length 6, the last accepted
  // offset is 14.
  return P >= Data && Length <= Size && (UINTN)(P - Data) <= Size - Length;
}

void CheckView(const QV_LOAD_OPTION_VIEW &View, const UINT8 *Data, UINTN Size) {
  Check(Inside(View.Description, View.DescriptionSize, Data, Size));
  Check(Inside(View.FilePath, View.FilePathSize, Data, Size));
  // Empty optional data must be reported as a null pointer, not as a pointer to the end of the
  // bytes.
  Check(View.OptionalDataSize == 0 ? View.OptionalData == nullptr
                                   : Inside(View.OptionalData, View.OptionalDataSize, Data, Size));
  Check(View.Tagged == (View.Tag.TagSignature == QV_OPTION_TAG_SIGNATURE));
}

bool SameRecord(const QV_LOAD_OPTION &A, const QV_LOAD_OPTION &B) {
  // A size of zero fails the comparison, so two unusable paths do not count as equal. The sizes
  // are compared before the contents, which keeps CompareMem within both paths.
  UINTN PathSize = GetDevicePathSize(A.FilePath);
  return A.OptionNumber == B.OptionNumber && A.OptionType == B.OptionType && A.Attributes == B.Attributes &&
         StrCmp(A.Description, B.Description) == 0 && PathSize != 0 && PathSize == GetDevicePathSize(B.FilePath) &&
         CompareMem(A.FilePath, B.FilePath, PathSize) == 0 && A.OptionalDataSize == B.OptionalDataSize &&
         (A.OptionalDataSize == 0 || CompareMem(A.OptionalData, B.OptionalData, A.OptionalDataSize) == 0) &&
         A.TagData == B.TagData && A.TagSignature == B.TagSignature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Skipped once gBS is set, so the pool carries over from one input to the next.
  if (gBS == nullptr) InstallFuzzPool(reinterpret_cast<EFI_HANDLE>(1));
  QV_LOAD_OPTION_VIEW View;
  if (EFI_ERROR(ParseLoadOption(Data, Size, &View))) return 0;
  CheckView(View, Data, Size);

  QV_LOAD_OPTION First;
  // The number and type must match those given to Second below, because SameRecord compares them
  // too.
  Check(InitializeLoadOptionFromView(&First, 3, QV_OPTION_TYPE_BOOT, &View) == EFI_SUCCESS);
  UINTN ImageSize = GetLoadOptionImageSize(&First);
  Check(ImageSize != 0);
  // Exactly the size the option asks for, so writing or reading beyond it leaves the allocation.
  // It comes from malloc and not from the pool, so it does not appear in mLive.
  UINT8 *Image = static_cast<UINT8 *>(std::malloc(ImageSize));
  Check(SerializeLoadOption(&First, Image, ImageSize) == EFI_SUCCESS);
  // Written back, the option is tagged and no longer than the data plus a tag.
  Check(ImageSize <= Size + sizeof(QV_OPTION_TAG));

  QV_LOAD_OPTION_VIEW Again;
  Check(ParseLoadOption(Image, ImageSize, &Again) == EFI_SUCCESS);
  CheckView(Again, Image, ImageSize);
  Check(Again.Tagged);
  QV_LOAD_OPTION Second;
  Check(InitializeLoadOptionFromView(&Second, 3, QV_OPTION_TYPE_BOOT, &Again) == EFI_SUCCESS);
  Check(SameRecord(First, Second));

  std::free(Image);
  (void)FreeLoadOption(&First);
  (void)FreeLoadOption(&Second);
  // Both options must be freed by now, as anything they still held from the pool would be listed
  // here.
  Check(mLive.empty());
  return 0;
}
