// EFI_HII_IMAGE_PROTOCOL for 24-bit images: NewImage and SetImage store 24-bit blocks, GetImage and
// the Draw functions read them; palette, JPEG and PNG images give EFI_UNSUPPORTED. Drawing is always
// clipped to the output and always opaque.
#include "hii/Bitmap.h"
#include "hii/HiiProtocols.h"

namespace qv::host::hii {
namespace {

// Finds the list's first image package, adding an empty one if there is none. Adding may move the
// packages in memory, so references into List.Packages taken before this call must not be used
// after it.
ImagePackageModel &ImagesOf(PackageListRecord &List) {
  for (StoredPackage &P : List.Packages)
    if (P.Images) return *P.Images;
  StoredPackage Fresh;
  Fresh.Type = EFI_HII_PACKAGE_IMAGES;
  Fresh.Images = ImagePackageModel{};
  List.Packages.push_back(std::move(Fresh));
  return *List.Packages.back().Images;
}

// Packs the pixels as three bytes each in blue, green, red order and drops the reserved byte, so a
// 2x2 image becomes 12 bytes.
DecodedImage FromInput(const EFI_IMAGE_INPUT &Image) {
  DecodedImage D;
  D.Width = Image.Width;
  D.Height = Image.Height;
  D.Transparent = (Image.Flags & EFI_IMAGE_TRANSPARENT) != 0;
  // The cast matters: two 16-bit sizes would otherwise be multiplied as int, which 65535 * 65535
  // overflows.
  for (size_t Index = 0; Index < size_t(Image.Width) * Image.Height; ++Index) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = Image.Bitmap[Index];
    D.Bgr.insert(D.Bgr.end(), {P.Blue, P.Green, P.Red});
  }
  return D;
}

// A null bitmap is accepted only when width or height is 0, since no pixel is read then.
bool ValidInput(const EFI_IMAGE_INPUT *Image) {
  return Image != nullptr && (Image->Bitmap != nullptr || size_t(Image->Width) * Image->Height == 0);
}

EFI_STATUS EFIAPI NewImage(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID *ImageId,
                           const EFI_IMAGE_INPUT *Image) {
  if (ImageId == nullptr || !ValidInput(Image)) return EFI_INVALID_PARAMETER;
  PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  ImagePackageModel &Images = ImagesOf(*List);
  // Ids are 16 bits wide and start at 1. With 0xFFFF images stored, the next id would be 65536,
  // which the cast below would turn into 0, the id GetImage and SetImage refuse.
  if (Images.Images.size() >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  Images.Images.emplace_back(Encode24BitBlock(FromInput(*Image)));
  *ImageId = EFI_IMAGE_ID(Images.Images.size());
  return EFI_SUCCESS;
}

// Stops at the first image package, the same one ImagesOf picks, so ids given out by NewImage
// resolve here. Id 0, an id past the end and an empty slot all give null.
const std::vector<uint8_t> *FindBlock(PackageListRecord &List, EFI_IMAGE_ID Id) {
  for (StoredPackage &P : List.Packages) {
    if (!P.Images) continue;
    if (Id == 0 || Id > P.Images->Images.size() || !P.Images->Images[Id - 1]) return nullptr;
    return &*P.Images->Images[Id - 1];
  }
  return nullptr;
}

EFI_STATUS EFIAPI GetImage(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                           EFI_IMAGE_INPUT *Image) {
  if (Image == nullptr || ImageId == 0) return EFI_INVALID_PARAMETER;
  HiiContext *C = ContextOf(This);
  PackageListRecord *List = C->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  const std::vector<uint8_t> *Block = FindBlock(*List, ImageId);
  if (Block == nullptr) return EFI_NOT_FOUND;
  const auto Decoded = DecodeImageBlock(*Block);
  // The block exists but is not in a form that can be decoded, which is reported differently from
  // a missing id.
  if (!Decoded) return EFI_UNSUPPORTED;
  const size_t Pixels = size_t(Decoded->Width) * Decoded->Height;
  auto *Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(PoolBytes(C->Bs, Pixels * 4));
  if (Bitmap == nullptr) return EFI_OUT_OF_RESOURCES;
  // Expands three stored bytes to a four-byte pixel: pixel 2 takes bytes 6, 7 and 8, and its
  // reserved byte becomes 0.
  for (size_t Index = 0; Index < Pixels; ++Index)
    Bitmap[Index] = {Decoded->Bgr[3 * Index], Decoded->Bgr[3 * Index + 1], Decoded->Bgr[3 * Index + 2], 0};
  // The caller's structure is written only after every check and the allocation have passed, so a
  // failed call leaves it alone. The bitmap is pool memory the caller must free, as DrawImageId
  // does.
  Image->Flags = Decoded->Transparent ? EFI_IMAGE_TRANSPARENT : 0;
  Image->Width = Decoded->Width;
  Image->Height = Decoded->Height;
  Image->Bitmap = Bitmap;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetImage(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                           const EFI_IMAGE_INPUT *Image) {
  if (ImageId == 0 || !ValidInput(Image)) return EFI_INVALID_PARAMETER;
  PackageListRecord *List = ContextOf(This)->Store->Find(PackageList);
  // FindBlock must succeed first: it proves that the package and slot exist, so ImagesOf below
  // adds nothing and the index is in range. SetImage therefore replaces images but cannot create
  // ids.
  if (List == nullptr || FindBlock(*List, ImageId) == nullptr) return EFI_NOT_FOUND;
  ImagesOf(*List).Images[ImageId - 1] = Encode24BitBlock(FromInput(*Image));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DrawImage(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, const EFI_IMAGE_INPUT *Image,
                            EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY) {
  if (!ValidInput(Image) || Blt == nullptr) return EFI_INVALID_PARAMETER;
  if ((Flags & EFI_HII_DIRECT_TO_SCREEN_FLAG) != 0) return EFI_UNSUPPORTED;
  // Without an output, one is made just large enough for the offset and the image, on black: 16x16
  // at (4, 2) gives 20x18. An existing output is drawn into and keeps its size.
  if (*Blt == nullptr) {
    *Blt = NewOutput(ContextOf(This)->Bs, BltX + Image->Width, BltY + Image->Height, {0, 0, 0, 0});
    if (*Blt == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Y = 0; Y < Image->Height; ++Y)
    for (UINTN X = 0; X < Image->Width; ++X)
      PutPixel(**Blt, BltX + X, BltY + Y, Image->Bitmap[Y * Image->Width + X]);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DrawImageId(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, EFI_HII_HANDLE PackageList,
                              EFI_IMAGE_ID ImageId, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY) {
  EFI_IMAGE_INPUT Image{};
  const EFI_STATUS Status = GetImage(This, PackageList, ImageId, &Image);
  if (EFI_ERROR(Status)) return Status;
  // The result is held back so that the bitmap GetImage allocated is freed whether or not the
  // drawing succeeded.
  const EFI_STATUS Drawn = DrawImage(This, Flags, &Image, Blt, BltX, BltY);
  (void)ContextOf(This)->Bs->FreePool(Image.Bitmap);
  return Drawn;
}

} // namespace

void FillImageProtocol(EFI_HII_IMAGE_PROTOCOL &P) {
  P.NewImage = NewImage;
  P.GetImage = GetImage;
  P.SetImage = SetImage;
  P.DrawImage = DrawImage;
  P.DrawImageId = DrawImageId;
}

} // namespace qv::host::hii
