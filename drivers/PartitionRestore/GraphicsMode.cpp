// The recovery environment draws on the largest mode the console offers.
#include "PartitionRestoreDriver.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/GraphicsOutput.h"

// Goes through the mode numbers the console's graphics output reports, keeps the widest and, at
// equal width, the tallest, then switches to it; without a usable graphics output it returns with
// the console untouched.
VOID SetLargestGraphicsMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (gST == nullptr || gST->ConsoleOutHandle == nullptr) return;
  if (EFI_ERROR(HandleProtocol(gST->ConsoleOutHandle, &Gop)) || Gop->Mode == nullptr) return;
  UINT32 Best = 0, BestWidth = 0, BestHeight = 0;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINTN InfoSize = 0;
    PoolPtr<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Info;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &InfoSize, Info.Receive())) || !Info) continue;
    const UINT32 Width = Info->HorizontalResolution, Height = Info->VerticalResolution;
    // Width decides before height, so 1280x720 beats 1024x1024 although it has fewer pixels.
    if (Width > BestWidth || (Width == BestWidth && Height > BestHeight)) {
      Best = Mode;
      BestWidth = Width;
      BestHeight = Height;
    }
  }
  (void)Gop->SetMode(Gop, Best);
}
