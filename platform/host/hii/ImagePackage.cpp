/*
 * Turns an HII image package into a model and back. In the model, the image with id N sits at
 * index N - 1 as its whole block, and an id without an image is an empty slot, so positions must
 * be kept for ids to hold. Parsing checks offsets and lengths against the package and stops at the
 * first that does not fit. Building lays out a fresh package from the model. Separate helpers
 * convert 24-bit blocks to and from plain pixels.
 */
#include "hii/ImagePackage.h"

#include "runtime/LittleEndian.h"
#include "uefi/HiiPackages.h"

namespace qv::host::hii {
namespace {

constexpr size_t kHeader = sizeof(EFI_HII_IMAGE_PACKAGE_HDR);
constexpr size_t kMaxImageId = 0xFFFF;

struct BitmapRule {
  uint8_t Type;
  size_t HeaderSize;     // block bytes before the pixels
  unsigned BitsPerPixel; // rows are padded to a byte
};

const BitmapRule kBitmaps[] = {
    {EFI_HII_IIBT_IMAGE_1BIT, 6, 1},   {EFI_HII_IIBT_IMAGE_1BIT_TRANS, 6, 1},
    {EFI_HII_IIBT_IMAGE_4BIT, 6, 4},   {EFI_HII_IIBT_IMAGE_4BIT_TRANS, 6, 4},
    {EFI_HII_IIBT_IMAGE_8BIT, 6, 8},   {EFI_HII_IIBT_IMAGE_8BIT_TRANS, 6, 8},
    {EFI_HII_IIBT_IMAGE_24BIT, 5, 24}, {EFI_HII_IIBT_IMAGE_24BIT_TRANS, 5, 24},
};

// Bytes of the image block at Block[0], or 0 when it is cut off or not an image.
size_t ImageBlockSize(std::span<const uint8_t> Block) {
  const uint8_t Type = Block[0];
  for (const BitmapRule &Rule : kBitmaps) {
    if (Rule.Type != Type) continue;
    if (Block.size() < Rule.HeaderSize) return 0;
    // Width and height are the last four header bytes, so they start at offset 2 in a 6-byte
    // header and 1 in a 5-byte one.
    const uint64_t Width = LoadLe16(&Block[Rule.HeaderSize - 4]), Height = LoadLe16(&Block[Rule.HeaderSize - 2]);
    // Rows round up to whole bytes: a 1-bit image of 10 by 3 takes 6 + 2 * 3 = 12 bytes. The
    // 64-bit arithmetic holds even the largest 16-bit dimensions.
    const uint64_t Size = Rule.HeaderSize + (Width * Rule.BitsPerPixel + 7) / 8 * Height;
    return Size <= Block.size() ? size_t(Size) : 0;
  }
  if (Type == EFI_HII_IIBT_IMAGE_JPEG || Type == EFI_HII_IIBT_IMAGE_PNG) {
    if (Block.size() < 5) return 0;
    const uint64_t Size = 5 + uint64_t(LoadLe32(&Block[1]));
    return Size <= Block.size() ? size_t(Size) : 0;
  }
  return 0;
}

ImagePackageParse Failed(size_t At, std::string Why) {
  ImagePackageParse P;
  P.ErrorAt = At;
  P.Error = std::move(Why);
  return P;
}

// Bytes of the palette information at Info[0], or 0 when a palette reaches past it.
size_t PaletteInfoSize(std::span<const uint8_t> Info) {
  if (Info.size() < 2) return 0;
  const size_t Count = LoadLe16(&Info[0]);
  size_t At = 2;
  for (size_t Index = 0; Index < Count; ++Index) {
    // This check also keeps the subtraction two lines down from wrapping.
    if (At + 2 > Info.size()) return 0;
    const size_t Size = LoadLe16(&Info[At]);
    if (Size > Info.size() - At - 2) return 0;
    At += 2 + Size;
  }
  // Two palettes of 6 and 3 bytes give 2 + (2 + 6) + (2 + 3) = 15. A count of 0 still gives 2,
  // which leaves 0 free to mean failure.
  return At;
}

} // namespace

ImagePackageParse ParseImagePackage(std::span<const uint8_t> Package) {
  if (Package.size() < kHeader) return Failed(0, "image package shorter than its header");
  const uint32_t InfoAt = LoadLe32(&Package[4]), PaletteAt = LoadLe32(&Package[8]);
  ImagePackageParse Result;
  auto &Images = Result.Model.Images;
  if (PaletteAt != 0) {
    if (PaletteAt < kHeader || PaletteAt >= Package.size()) return Failed(8, "PaletteInfoOffset outside the package");
    const size_t Size = PaletteInfoSize(Package.subspan(PaletteAt));
    if (Size == 0) return Failed(PaletteAt, "palette reaches past the package");
    Result.Model.Palettes.assign(Package.begin() + PaletteAt, Package.begin() + PaletteAt + Size);
  }
  // Offset 0 means there are no image blocks, which is valid and leaves the image table empty.
  if (InfoAt == 0) {
    Result.Ok = true;
    return Result;
  }
  if (InfoAt < kHeader || InfoAt >= Package.size()) return Failed(4, "ImageInfoOffset outside the package");
  size_t At = InfoAt;
  while (true) {
    if (At >= Package.size()) return Failed(At, "image blocks run past the package without IIBT_END");
    const std::span<const uint8_t> Rest = Package.subspan(At);
    const uint8_t Type = Rest[0];
    if (Type == EFI_HII_IIBT_END) break;
    if (Images.size() >= kMaxImageId) return Failed(At, "more than 65535 image ids");
    size_t Size = 0;
    switch (Type) {
    case EFI_HII_IIBT_DUPLICATE: {
      if (Rest.size() < 3) return Failed(At, "IIBT_DUPLICATE cut off");
      const size_t Id = LoadLe16(&Rest[1]);
      // A duplicate may refer only to an earlier id that has an image. The block itself is copied,
      // so changing one id later leaves the other alone.
      if (Id == 0 || Id > Images.size() || !Images[Id - 1])
        return Failed(At, "IIBT_DUPLICATE of an id without an image");
      Images.push_back(Images[Id - 1]);
      Size = 3;
      break;
    }
    case EFI_HII_IIBT_SKIP1:
    case EFI_HII_IIBT_SKIP2: {
      Size = Type == EFI_HII_IIBT_SKIP1 ? 2 : 3;
      if (Rest.size() < Size) return Failed(At, "IIBT_SKIP cut off");
      const size_t Count = Type == EFI_HII_IIBT_SKIP1 ? Rest[1] : LoadLe16(&Rest[1]);
      if (Images.size() + Count > kMaxImageId) return Failed(At, "more than 65535 image ids");
      Images.resize(Images.size() + Count);
      break;
    }
    case EFI_HII_IIBT_EXT1:
    case EFI_HII_IIBT_EXT2:
    case EFI_HII_IIBT_EXT4: {
      const size_t Header = Type == EFI_HII_IIBT_EXT1 ? 3 : Type == EFI_HII_IIBT_EXT2 ? 4 : 6;
      if (Rest.size() < Header) return Failed(At, "extended image block cut off");
      Size = Type == EFI_HII_IIBT_EXT1 ? Rest[2] : Type == EFI_HII_IIBT_EXT2 ? LoadLe16(&Rest[2]) : LoadLe32(&Rest[2]);
      // The length counts the block's own header; without the lower bound, a length of 0 would
      // keep the loop at this block for ever. Extended blocks take no id and are not kept in the
      // model, so a rebuilt package lacks them.
      if (Size < Header || Size > Rest.size()) return Failed(At, "extended image block length outside the package");
      break;
    }
    default:
      Size = ImageBlockSize(Rest);
      if (Size == 0) return Failed(At, "unknown or truncated image block");
      Images.emplace_back(std::vector<uint8_t>(Rest.begin(), Rest.begin() + Size));
    }
    At += Size;
  }
  Result.Ok = true;
  return Result;
}

// Duplicates come out as full blocks and runs of empty slots as SKIP2, so later ids keep their
// numbers: A, empty, empty, B becomes A, SKIP2 of 2, B, END.
std::vector<uint8_t> BuildImagePackage(const ImagePackageModel &Model) {
  std::vector<uint8_t> Out(kHeader, 0);
  StoreLe32(&Out[4], uint32_t(kHeader));
  size_t Index = 0;
  while (Index < Model.Images.size()) {
    if (Model.Images[Index]) {
      Out.insert(Out.end(), Model.Images[Index]->begin(), Model.Images[Index]->end());
      ++Index;
      continue;
    }
    size_t Run = 0;
    while (Index + Run < Model.Images.size() && !Model.Images[Index + Run] && Run < 0xFFFF)
      ++Run;
    Out.push_back(EFI_HII_IIBT_SKIP2);
    AppendLe16(Out, uint16_t(Run));
    Index += Run;
  }
  Out.push_back(EFI_HII_IIBT_END);
  if (!Model.Palettes.empty()) {
    // Palettes follow the END block. Without any, the offset stays 0, which the parser reads as no
    // palettes.
    StoreLe32(&Out[8], uint32_t(Out.size()));
    Out.insert(Out.end(), Model.Palettes.begin(), Model.Palettes.end());
  }
  StoreLe32(&Out[0], uint32_t(Out.size()) | uint32_t(EFI_HII_PACKAGE_IMAGES) << 24);
  return Out;
}

std::optional<DecodedImage> DecodeImageBlock(std::span<const uint8_t> Block) {
  if (Block.size() < 5) return std::nullopt;
  if (Block[0] != EFI_HII_IIBT_IMAGE_24BIT && Block[0] != EFI_HII_IIBT_IMAGE_24BIT_TRANS) return std::nullopt;
  // A nonzero size proves that all the pixels are present, so the copy below stays inside Block.
  if (ImageBlockSize(Block) == 0) return std::nullopt;
  DecodedImage Image;
  Image.Width = LoadLe16(&Block[1]);
  Image.Height = LoadLe16(&Block[3]);
  Image.Transparent = Block[0] == EFI_HII_IIBT_IMAGE_24BIT_TRANS;
  // At 3 bytes a pixel the rows need no padding: 4 by 2 pixels take 24 bytes from offset 5.
  Image.Bgr.assign(Block.begin() + 5, Block.begin() + 5 + size_t(Image.Width) * Image.Height * 3);
  return Image;
}

// The reverse of DecodeImageBlock. Bgr must hold exactly Width * Height * 3 bytes, because the
// block carries no length of its own and a parser finds the next block from the dimensions.
std::vector<uint8_t> Encode24BitBlock(const DecodedImage &Image) {
  std::vector<uint8_t> Out;
  Out.push_back(Image.Transparent ? EFI_HII_IIBT_IMAGE_24BIT_TRANS : EFI_HII_IIBT_IMAGE_24BIT);
  AppendLe16(Out, Image.Width);
  AppendLe16(Out, Image.Height);
  Out.insert(Out.end(), Image.Bgr.begin(), Image.Bgr.end());
  return Out;
}

} // namespace qv::host::hii
