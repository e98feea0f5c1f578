// HII package lists and packages (UEFI 2.10): the package list header, the generic package
// header, and the string, font, simple-font, image, device-path, form and keyboard-layout packages,
// plus the handle and id types every HII protocol shares. All of it is byte-packed in the database.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// ---- Shared HII types
typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_ANIMATION_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

// Not packed: the HII String and Font protocols pass it by pointer with natural alignment.
// FontName is a terminated string that runs past the declared array.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_FONT_INFO) == 8);
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);

#pragma pack(push, 1)

// ---- Package list and package headers
// PackageLength covers this header, every package and the END package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);

// Length (24 bits, low) covers the header itself; Type is the high byte.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// ---- GUID package: vendor data after the GUID.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// ---- Form package: IFR opcodes follow the header up to Header.Length.
struct EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4);

// ---- Device path package: one device path (end node included) follows the header.
struct EFI_HII_DEVICE_PATH_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_DEVICE_PATH_PACKAGE_HDR) == 4);

// ---- String package
// Language is a terminated ASCII RFC 4646 tag that runs past the declared byte; HdrSize counts it
// and StringInfoOffset (normally HdrSize) is where the SIBT blocks begin. LanguageName is the id of
// the string in this package that names the language ("English"), usually 1.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 47);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);

// String information block types. String ids start at 1 and each block that carries strings (or
// skips them) advances the current id; the others do not.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
// BlockType2 of an EXT2 block that defines a font for the *_FONT blocks that follow.
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_STRING_BLOCK) == 1);

// The text arrays below are terminated strings that run past their declared element.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_BLOCK) == 2);

struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK) == 3);

struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_BLOCK) == 4);

struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK) == 5);

struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3);
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText) == 1);

struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 4);

struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 5);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3);

struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 6);

// The current id gets the text of StringId, an earlier id.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);

struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);

// Extended blocks: Length counts the whole block, header included, so a reader can skip unknown ones.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);

struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);

struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);

struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 13);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11);

struct EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};
static_assert(sizeof(EFI_HII_SIBT_END_BLOCK) == 1);

// ---- Font package (glyph blocks follow at GlyphBlockOffset)
struct EFI_HII_GLYPH_INFO {
  UINT16 Width;
  UINT16 Height;
  INT16 OffsetX;
  INT16 OffsetY;
  INT16 AdvanceX;
};
static_assert(sizeof(EFI_HII_GLYPH_INFO) == 10);

// FontFamily is a terminated string that runs past the declared element; HdrSize counts it.
struct EFI_HII_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 GlyphBlockOffset;
  EFI_HII_GLYPH_INFO Cell;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontFamily[1];
};
static_assert(sizeof(EFI_HII_FONT_PACKAGE_HDR) == 28);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, Cell) == 12);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontStyle) == 22);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontFamily) == 26);

constexpr UINT8 EFI_HII_GIBT_END = 0x00;
constexpr UINT8 EFI_HII_GIBT_GLYPH = 0x10;
constexpr UINT8 EFI_HII_GIBT_GLYPHS = 0x11;
constexpr UINT8 EFI_HII_GIBT_GLYPH_DEFAULT = 0x12;
constexpr UINT8 EFI_HII_GIBT_GLYPHS_DEFAULT = 0x13;
constexpr UINT8 EFI_HII_GIBT_GLYPH_VARIABILITY = 0x14;
constexpr UINT8 EFI_HII_GIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_GIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_GIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_GIBT_DEFAULTS = 0x23;
constexpr UINT8 EFI_HII_GIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_GIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_GIBT_EXT4 = 0x32;

struct EFI_HII_GLYPH_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_GLYPH_BLOCK) == 1);

// BitmapData (one bit per pixel, rows padded to a byte) runs past the declared element.
struct EFI_HII_GIBT_GLYPH_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT8 BitmapData[1];
};
static_assert(sizeof(EFI_HII_GIBT_GLYPH_BLOCK) == 12);

struct EFI_HII_GIBT_GLYPHS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT16 Count;
  UINT8 BitmapData[1];
};
static_assert(sizeof(EFI_HII_GIBT_GLYPHS_BLOCK) == 14);

struct EFI_HII_GIBT_DEFAULTS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
};
static_assert(sizeof(EFI_HII_GIBT_DEFAULTS_BLOCK) == 11);

struct EFI_HII_GIBT_SKIP1_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_GIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_GIBT_SKIP2_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_GIBT_SKIP2_BLOCK) == 3);

// ---- Simple font package: NumberOfNarrowGlyphs EFI_NARROW_GLYPH records, then the wide ones.
struct EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);

constexpr UINT8 EFI_GLYPH_NON_SPACING = 0x01;
constexpr UINT8 EFI_GLYPH_WIDE = 0x02;
constexpr UINTN EFI_GLYPH_HEIGHT = 19;
constexpr UINTN EFI_GLYPH_WIDTH = 8;

struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);

// ---- Image package (image blocks at ImageInfoOffset, palettes at PaletteInfoOffset; 0 = none)
struct EFI_HII_IMAGE_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 ImageInfoOffset;
  UINT32 PaletteInfoOffset;
};
static_assert(sizeof(EFI_HII_IMAGE_PACKAGE_HDR) == 12);

constexpr UINT8 EFI_HII_IIBT_END = 0x00;
constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT = 0x10;
constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT_TRANS = 0x11;
constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT = 0x12;
constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT_TRANS = 0x13;
constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT = 0x14;
constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT_TRANS = 0x15;
constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT = 0x16;
constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT_TRANS = 0x17;
constexpr UINT8 EFI_HII_IIBT_IMAGE_JPEG = 0x18;
constexpr UINT8 EFI_HII_IIBT_IMAGE_PNG = 0x19;
constexpr UINT8 EFI_HII_IIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_IIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_IIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_IIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_IIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_IIBT_EXT4 = 0x32;

struct EFI_HII_IMAGE_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_IMAGE_BLOCK) == 1);

struct EFI_HII_RGB_PIXEL {
  UINT8 b;
  UINT8 g;
  UINT8 r;
};
static_assert(sizeof(EFI_HII_RGB_PIXEL) == 3);

// Rows of Width pixels, top row first; Bitmap runs past the declared element.
struct EFI_HII_IMAGE_24BIT_BASE {
  UINT16 Width;
  UINT16 Height;
  EFI_HII_RGB_PIXEL Bitmap[1];
};
static_assert(sizeof(EFI_HII_IMAGE_24BIT_BASE) == 7);

struct EFI_HII_IIBT_IMAGE_24BIT_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  EFI_HII_IMAGE_24BIT_BASE Bitmap;
};
static_assert(sizeof(EFI_HII_IIBT_IMAGE_24BIT_BLOCK) == 8);

// Palette-indexed bitmaps (1, 4, 8 bits per pixel; rows padded to a byte).
struct EFI_HII_IMAGE_PALETTE_BASE {
  UINT16 Width;
  UINT16 Height;
  UINT8 Data[1];
};
static_assert(sizeof(EFI_HII_IMAGE_PALETTE_BASE) == 5);

struct EFI_HII_IIBT_IMAGE_PALETTE_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IMAGE_PALETTE_BASE Bitmap;
};
static_assert(sizeof(EFI_HII_IIBT_IMAGE_PALETTE_BLOCK) == 7);

// JPEG and PNG blocks carry Size bytes of the encoded file.
struct EFI_HII_IIBT_JPEG_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT32 Size;
  UINT8 Data[1];
};
static_assert(sizeof(EFI_HII_IIBT_JPEG_BLOCK) == 6);

struct EFI_HII_IIBT_PNG_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT32 Size;
  UINT8 Data[1];
};
static_assert(sizeof(EFI_HII_IIBT_PNG_BLOCK) == 6);

struct EFI_HII_IIBT_DUPLICATE_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  EFI_IMAGE_ID ImageId;
};
static_assert(sizeof(EFI_HII_IIBT_DUPLICATE_BLOCK) == 3);

struct EFI_HII_IIBT_SKIP1_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_IIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_IIBT_SKIP2_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_IIBT_SKIP2_BLOCK) == 3);

struct EFI_HII_IMAGE_PALETTE_INFO_HEADER {
  UINT16 PaletteCount;
};
static_assert(sizeof(EFI_HII_IMAGE_PALETTE_INFO_HEADER) == 2);

// PaletteSize counts the bytes of PaletteValue, which runs past the declared element.
struct EFI_HII_IMAGE_PALETTE_INFO {
  UINT16 PaletteSize;
  EFI_HII_RGB_PIXEL PaletteValue[1];
};
static_assert(sizeof(EFI_HII_IMAGE_PALETTE_INFO) == 5);

// ---- Keyboard layout package: LayoutCount EFI_HII_KEYBOARD_LAYOUT records follow.
struct EFI_HII_KEYBOARD_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 LayoutCount;
};
static_assert(sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR) == 6);

// Physical key positions (EFI_KEY, UEFI 2.10); the full list of positions is not needed here.
typedef UINT32 EFI_KEY;

struct EFI_KEY_DESCRIPTOR {
  EFI_KEY Key;
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
  UINT16 AffectedAttribute;
};
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16);

constexpr UINT16 EFI_AFFECTED_BY_STANDARD_SHIFT = 0x0001;
constexpr UINT16 EFI_AFFECTED_BY_CAPS_LOCK = 0x0002;
constexpr UINT16 EFI_AFFECTED_BY_NUM_LOCK = 0x0004;

// LayoutLength counts the whole record; the description strings sit at LayoutDescriptorStringOffset
// from its start, after DescriptorCount descriptors.
struct EFI_HII_KEYBOARD_LAYOUT {
  UINT16 LayoutLength;
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  EFI_KEY_DESCRIPTOR Descriptors[1];
};
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 39);
static_assert(offsetof(EFI_HII_KEYBOARD_LAYOUT, LayoutDescriptorStringOffset) == 18);
static_assert(offsetof(EFI_HII_KEYBOARD_LAYOUT, Descriptors) == 23);

#pragma pack(pop)
