// Feeds a stored BBS option: 2 bytes of BBS entry count, then the data of a Boot#### variable. A
// node that passes the checks must lie inside the path and hold its NUL; an index that passes must
// be below the count; a path equals itself exactly when its node passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FuzzRuntime.h"
#include "bootlib/LegacyBoot.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (gBS == nullptr) InstallFuzzPool(reinterpret_cast<EFI_HANDLE>(1));
  if (Size < 2) return 0;
  UINTN Count = (UINTN)(Data[0] | Data[1] << 8);
  // The raw bytes as a path of known size: the node check alone.
  QV_BBS_NODE Raw;
  if (ParseBbsNode(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data + 2), Size - 2, &Raw)) {
    const UINT8 *Start = Data + 2;
    const auto *String = reinterpret_cast<const UINT8 *>(Raw.String);
    Check(String >= Start && String + Raw.StringLength < Data + Size && *(String + Raw.StringLength) == 0);
    Check(reinterpret_cast<const UINT8 *>(Raw.Rest) + Raw.RestSize == Data + Size);
  }

  QV_LOAD_OPTION_VIEW View;
  if (EFI_ERROR(ParseLoadOption(Data + 2, Size - 2, &View))) return 0;
  QV_LOAD_OPTION Option;
  Check(InitializeLoadOptionFromView(&Option, 1, QV_OPTION_TYPE_BOOT, &View) == EFI_SUCCESS);
  QV_BBS_NODE Node;
  BOOLEAN HasNode = ParseOptionBbsNode(&Option, &Node);
  if (HasNode) {
    UINTN PathSize = GetDevicePathSize(Option.FilePath);
    const auto *Path = reinterpret_cast<const UINT8 *>(Option.FilePath);
    const auto *Rest = reinterpret_cast<const UINT8 *>(Node.Rest);
    Check(Rest > Path && Rest + Node.RestSize == Path + PathSize && Node.String[Node.StringLength] == 0);
  }
  UINT16 Index = 0;
  if (GetBbsIndex(&Option, Count, &Index)) Check(HasNode && Index < Count && Option.OptionalDataSize >= 2);
  Check(BbsPathsEqual(Option.FilePath, Option.FilePath, FALSE) == HasNode);
  Check(BbsPathsEqual(Option.FilePath, Option.FilePath, TRUE) == HasNode);
  (void)FreeLoadOption(&Option);
  Check(mLive.empty());
  return 0;
}
