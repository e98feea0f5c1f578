// The simulated machine's screen: one 1280x800 frame buffer in host memory, blue-green-red-reserved
// like the Blt pixel, and the four Blt operations over it.
#pragma once

#include <vector>

#include "uefi/GraphicsOutput.h"

namespace qv::host {

class FrameBuffer {
public:
  static constexpr UINT32 kWidth = 1280;
  static constexpr UINT32 kHeight = 800;

  FrameBuffer() : mPixels(kWidth * kHeight) {}

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Data() { return mPixels.data(); }
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &At(UINT32 X, UINT32 Y) const { return mPixels[Y * kWidth + X]; }
  UINTN SizeInBytes() const { return mPixels.size() * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL); }

  // Graphics Output's Blt with its argument checks. Returns:
  //   EFI_SUCCESS            the rectangle was filled or copied
  //   EFI_INVALID_PARAMETER  unknown operation, no BltBuffer where one is needed, an empty
  //                          rectangle, a Delta shorter than Width pixels, or a rectangle that
  //                          leaves the screen
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                 UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

  // True when a Blt with these arguments replaces every pixel of the screen.
  static bool CoversScreen(EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN DestinationX, UINTN DestinationY,
                           UINTN Width, UINTN Height);

private:
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> mPixels;
};

} // namespace qv::host
