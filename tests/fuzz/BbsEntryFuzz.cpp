// Feeds a BBS entry and the low memory its strings point into: 69 bytes of BBS_TABLE, 2 bytes of
// BBS index, then the bytes of the 0xF0000 segment. The text must stay within 60 characters and the
// reader within the first MiB, never at 0:0; the option built from it must carry its own node,
// index and text back out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "FuzzRuntime.h"
#include "bootlib/LegacyBoot.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

constexpr UINT32 kSegmentBase = 0xF0000;

struct SEGMENT {
  const UINT8 *Data;
  UINTN Size;
};

BOOLEAN ReadSegment(const VOID *Context, UINT32 Linear, UINT8 *Byte) {
  Check(Linear != 0 && Linear < QV_REAL_MODE_LIMIT);
  const auto *Segment = static_cast<const SEGMENT *>(Context);
  if (Linear < kSegmentBase || Linear - kSegmentBase >= Segment->Size) return FALSE;
  *Byte = Segment->Data[Linear - kSegmentBase];
  return TRUE;
}

// PciRoot(0x0)/Pci(0x1F,0x2)
const UINT8 kPciPath[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (gBS == nullptr) InstallFuzzPool(reinterpret_cast<EFI_HANDLE>(1));
  if (Size < sizeof(BBS_TABLE) + 2) return 0;
  BBS_TABLE Entry;
  std::memcpy(&Entry, Data, sizeof(Entry));
  UINT16 Index = (UINT16)(Data[sizeof(Entry)] | Data[sizeof(Entry) + 1] << 8);
  SEGMENT Segment = {Data + sizeof(Entry) + 2, Size - sizeof(Entry) - 2};
  QV_REAL_MODE_MEMORY Memory = {ReadSegment, &Segment};

  CHAR16 Text[QV_BBS_TEXT_MAX + 1];
  UINTN Length = BuildBbsEntryText(&Entry, &Memory, Text);
  Check(Length >= 1 && Length <= QV_BBS_TEXT_MAX && Text[Length] == 0);
  for (UINTN I = 0; I < Length; ++I)
    Check(Text[I] != 0 && Text[I] <= 0xFF);

  QV_LOAD_OPTION Option;
  auto *Pci = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kPciPath);
  Check(BuildBbsOption(&Entry, Index, Text, Pci, &Option) == EFI_SUCCESS);
  QV_BBS_NODE Node;
  Check(ParseOptionBbsNode(&Option, &Node));
  Check(Node.DeviceType == Entry.DeviceType && Node.StatusFlags == Entry.StatusFlags && Node.StringLength == Length);
  for (UINTN I = 0; I < Length; ++I)
    Check((UINT8)Node.String[I] == (UINT8)Text[I]);
  Check(CompareMem(Node.Rest, kPciPath, sizeof(kPciPath) - 4) == 0);
  UINT16 Stored = 0;
  Check(GetBbsIndex(&Option, (UINTN)Index + 1, &Stored) && Stored == Index);
  Check(!GetBbsIndex(&Option, Index, &Stored));
  Check(BbsPathsEqual(Option.FilePath, Option.FilePath, FALSE));
  (void)FreeLoadOption(&Option);
  Check(mLive.empty());
  return 0;
}
