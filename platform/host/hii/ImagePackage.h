// Image packages as the database keeps them: one raw image block per image id (duplicates resolved,
// skipped ids empty) and the palette area as it came. Parsing is pure and bounds every block; the
// build writes the blocks back in id order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::host::hii {

struct ImagePackageModel {
  std::vector<std::optional<std::vector<uint8_t>>> Images; // index = image id - 1: the whole IIBT block
  std::vector<uint8_t> Palettes;                           // the palette information, whole
};

struct ImagePackageParse {
  bool Ok = false;
  size_t ErrorAt = 0;
  std::string Error;
  ImagePackageModel Model;
};

ImagePackageParse ParseImagePackage(std::span<const uint8_t> Package);
std::vector<uint8_t> BuildImagePackage(const ImagePackageModel &Model);

struct DecodedImage {
  uint16_t Width = 0;
  uint16_t Height = 0;
  bool Transparent = false;
  std::vector<uint8_t> Bgr; // 3 bytes a pixel, top row first
};
// 24-bit blocks only; none for the other kinds (palette, JPEG, PNG).
std::optional<DecodedImage> DecodeImageBlock(std::span<const uint8_t> Block);
// An IIBT_IMAGE_24BIT(_TRANS) block.
std::vector<uint8_t> Encode24BitBlock(const DecodedImage &Image);

} // namespace qv::host::hii
