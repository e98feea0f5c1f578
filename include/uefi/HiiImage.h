// HII Image protocol (UEFI 2.10): images of the image packages in a registered package list.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/HiiFont.h"
#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

constexpr UINT32 EFI_IMAGE_TRANSPARENT = 0x00000001;

// Bitmap holds Width x Height pixels, top row first.
struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
};
static_assert(sizeof(EFI_IMAGE_INPUT) == 16);
static_assert(offsetof(EFI_IMAGE_INPUT, Bitmap) == 8);

typedef UINT32 EFI_HII_DRAW_FLAGS;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_CLIP = 0x00000001;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_TRANSPARENT = 0x00000030;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_DEFAULT = 0x00000000;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_TRANS = 0x00000010;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_OPAQUE = 0x00000020;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DIRECT_TO_SCREEN_FLAG = 0x00000080;

struct EFI_HII_IMAGE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};
  EFI_STATUS(EFIAPI *NewImage)
  (const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID *ImageId, const EFI_IMAGE_INPUT *Image);
  // Image->Bitmap is allocated from pool for the caller.
  EFI_STATUS(EFIAPI *GetImage)
  (const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);
  EFI_STATUS(EFIAPI *SetImage)
  (const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT *Image);
  // *Blt null asks the protocol to allocate an output the size of the image.
  EFI_STATUS(EFIAPI *DrawImage)
  (const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, const EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt,
   UINTN BltX, UINTN BltY);
  EFI_STATUS(EFIAPI *DrawImageId)
  (const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
   EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);
};
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 40);
static_assert(offsetof(EFI_HII_IMAGE_PROTOCOL, DrawImageId) == 32);
