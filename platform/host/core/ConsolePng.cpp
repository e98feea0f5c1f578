// The frame buffer as a PNG file, through libpng's simplified writer.
#include <png.h>

#include <cstring>

#include "console/ScreenCapture.h"

namespace qv::host {

bool WritePng(const std::string &Path, const FrameBuffer &Screen, std::string &Error) {
  // The reserved byte is not alpha, so the pixels go out as plain RGB.
  std::vector<png_byte> Rgb(FrameBuffer::kWidth * FrameBuffer::kHeight * 3);
  png_byte *Out = Rgb.data();
  for (UINT32 Y = 0; Y < FrameBuffer::kHeight; ++Y) {
    for (UINT32 X = 0; X < FrameBuffer::kWidth; ++X) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = Screen.At(X, Y);
      *Out++ = P.Red;
      *Out++ = P.Green;
      *Out++ = P.Blue;
    }
  }
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = FrameBuffer::kWidth;
  Image.height = FrameBuffer::kHeight;
  Image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&Image, Path.c_str(), 0, Rgb.data(), 0, nullptr) != 0) return true;
  Error = Image.message;
  png_image_free(&Image);
  return false;
}

} // namespace qv::host
