/*
 * Allocates a bitmap output as two pool blocks, the descriptor and its pixels, and fills every
 * pixel with one colour.
 */
#include "hii/Bitmap.h"

#include "hii/HiiProtocols.h"

namespace qv::host::hii {

EFI_IMAGE_OUTPUT *NewOutput(EFI_BOOT_SERVICES *Bs, UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill) {
  // Width and Height are stored as UINT16 below, so 0x10000 would be truncated to 0; larger sizes
  // return null before anything is allocated.
  if (Width > 0xFFFF || Height > 0xFFFF) return nullptr;
  auto *Out = static_cast<EFI_IMAGE_OUTPUT *>(PoolBytes(Bs, sizeof(EFI_IMAGE_OUTPUT)));
  if (Out == nullptr) return nullptr;
  auto *Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(PoolBytes(Bs, Width * Height * sizeof(Fill)));
  if (Pixels == nullptr) {
    (void)Bs->FreePool(Out);
    return nullptr;
  }
  for (UINTN Index = 0; Index < Width * Height; ++Index)
    Pixels[Index] = Fill;
  Out->Width = UINT16(Width);
  Out->Height = UINT16(Height);
  Out->Image.Bitmap = Pixels;
  return Out;
}

} // namespace qv::host::hii
