// Drawing into EFI_IMAGE_OUTPUT bitmaps, shared by the Font and Image protocols. There is no
// Graphics Output on the emulated machine yet, so EFI_HII_DIRECT_TO_SCREEN is refused by both.
#pragma once

#include <cstdint>

#include "uefi/HiiFont.h"
#include "uefi/SystemTable.h"

namespace qv::host::hii {

// A pool output of Width x Height pixels (its bitmap a second pool block, as callers free them), all
// Fill; null when the pool is exhausted.
EFI_IMAGE_OUTPUT *NewOutput(EFI_BOOT_SERVICES *Bs, UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill);

inline void PutPixel(EFI_IMAGE_OUTPUT &Out, UINTN X, UINTN Y, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel) {
  if (X < Out.Width && Y < Out.Height) Out.Image.Bitmap[Y * Out.Width + X] = Pixel;
}

} // namespace qv::host::hii
