// EFI_HII_FONT_PROTOCOL over the built-in 8x19 font (Glyphs.h); font packages registered in the
// database are not drawn from. Strings render on one line: CR and LF take no column. Colours come
// from StringInfo unless its mask asks for the system colours (light grey on black).
#include <cstring>

#include "hii/Bitmap.h"
#include "hii/Glyphs.h"
#include "hii/HiiProtocols.h"
#include "hii/HiiStrings.h"

namespace qv::host::hii {
namespace {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kSystemFore = {0xAA, 0xAA, 0xAA, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kSystemBack = {0x00, 0x00, 0x00, 0};
constexpr char16_t kFontName[] = u"qvsim 8x19";
// A fixed non-null marker that is not dereferenced here. GetFontInfo hands it out, and seeing it
// come back non-null is what ends a caller's enumeration.
const EFI_FONT_HANDLE kFontHandle = reinterpret_cast<EFI_FONT_HANDLE>(uintptr_t(0x464f4e5400000001ull));

struct Colours {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fore = kSystemFore, Back = kSystemBack;
};

// Null Info keeps both system colours. The two mask bits act separately, so a caller can supply
// its own foreground and keep the system background.
Colours ColoursOf(const EFI_FONT_DISPLAY_INFO *Info) {
  Colours C;
  if (Info == nullptr) return C;
  if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR) == 0) C.Fore = Info->ForegroundColor;
  if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR) == 0) C.Back = Info->BackgroundColor;
  return C;
}

// Dropping line breaks first makes an index into the result equal to the column Render draws at:
// "A\r\nB" becomes "AB", with B in column 1.
std::u16string Columns(std::u16string_view Text) {
  std::u16string Out;
  for (char16_t C : Text)
    if (C != u'\r' && C != u'\n') Out.push_back(C);
  return Out;
}

void DrawGlyph(EFI_IMAGE_OUTPUT &Out, UINTN X, UINTN Y, const Glyph &G, const Colours &C, bool Transparent) {
  for (unsigned Row = 0; Row < kGlyphHeight; ++Row)
    for (unsigned Column = 0; Column < kGlyphWidth; ++Column) {
      // The shift binds before the &, so bit 7 lands in column 0: a row of 0x80 lights the
      // leftmost pixel alone.
      const bool On = G.Rows[Row] >> (7 - Column) & 1;
      // Skipping the unlit pixels keeps whatever the output already showed behind the text.
      if (!On && Transparent) continue;
      PutPixel(Out, X + Column, Y + Row, On ? C.Fore : C.Back);
    }
}

// Shared by both string functions. It draws into the caller's image when *Blt is set and otherwise
// allocates one, then reports the single row if asked. The argument checks come first, so a
// refused call has allocated nothing.
EFI_STATUS Render(EFI_BOOT_SERVICES *Bs, EFI_HII_OUT_FLAGS Flags, std::u16string_view Text,
                  const EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                  EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
  if (Blt == nullptr) return EFI_INVALID_PARAMETER;
  if ((Flags & EFI_HII_DIRECT_TO_SCREEN) != 0) return EFI_UNSUPPORTED;
  if (RowInfoArray != nullptr && RowInfoArraySize == nullptr) return EFI_INVALID_PARAMETER;
  const std::u16string Line = Columns(Text);
  const Colours C = ColoursOf(Info);
  const bool Allocated = *Blt == nullptr;
  // The new image covers the offset plus the text: five characters at BltX 10 and BltY 0 need 10 +
  // 5 * 8 = 50 by 19 pixels.
  if (Allocated) {
    *Blt = NewOutput(Bs, BltX + Line.size() * kGlyphWidth, BltY + kGlyphHeight, C.Back);
    if (*Blt == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  EFI_IMAGE_OUTPUT &Out = **Blt;
  const bool Clip = (Flags & EFI_HII_OUT_FLAG_CLIP) != 0;
  UINTN Drawn = 0;
  for (; Drawn < Line.size(); ++Drawn) {
    const UINTN X = BltX + Drawn * kGlyphWidth;
    // A glyph fits only if its whole cell lies inside. Without the clip flag drawing stops at the
    // first that does not: in an image 20 wide, cells end at 8, 16 and 24, so two are drawn. With
    // the flag the loop goes on, which lets a partly visible glyph show.
    const bool Fits = X + kGlyphWidth <= Out.Width && BltY + kGlyphHeight <= Out.Height;
    if (!Fits && !Clip) break;
    DrawGlyph(Out, X, BltY, GlyphFor(Line[Drawn]), C, (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0);
    // The positions include BltX. The caller's array needs room for one entry per drawn character,
    // and entries past the last drawn one stay as they were.
    if (ColumnInfoArray != nullptr) ColumnInfoArray[Drawn] = X;
  }
  // The end index is inclusive, so it is 0 for one character as well as for none; the line width
  // tells the two apart, 8 against 0. The row comes from the pool and passes to the caller.
  if (RowInfoArray != nullptr) {
    auto *Row = static_cast<EFI_HII_ROW_INFO *>(PoolBytes(Bs, sizeof(EFI_HII_ROW_INFO)));
    if (Row == nullptr) return EFI_OUT_OF_RESOURCES;
    *Row = {0, Drawn == 0 ? 0 : Drawn - 1, kGlyphHeight, Drawn * kGlyphWidth, kGlyphBaseline};
    *RowInfoArray = Row;
    *RowInfoArraySize = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StringToImage(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags, const CHAR16 *String,
                                const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  return Render(ContextOf(This)->Bs, Flags, StringAt(String), StringInfo, Blt, BltX, BltY, RowInfoArray,
                RowInfoArraySize, ColumnInfoArray);
}

EFI_STATUS EFIAPI StringIdToImage(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                                  const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                  UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                  UINTN *ColumnInfoArray) {
  HiiContext *C = ContextOf(This);
  PackageListRecord *List = C->Store->Find(PackageList);
  if (List == nullptr) return EFI_NOT_FOUND;
  // The tag is read up to 256 characters and copied, which gives it a terminator even if the
  // caller's text has none within that range.
  const std::string Tag = Language != nullptr ? std::string(Language, strnlen(Language, 256)) : std::string();
  // A missing language is passed on as null and not as an empty tag, so the lookup can tell the
  // two cases apart.
  const StringLookup Found = LookupString(*List, Language != nullptr ? Tag.c_str() : nullptr, StringId);
  if (EFI_ERROR(Found.Status)) return Found.Status;
  return Render(C->Bs, Flags, Found.Entry->Text, StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize,
                ColumnInfoArray);
}

// EFI_WARN_UNKNOWN_GLYPH with a box for characters outside printable ASCII.
EFI_STATUS EFIAPI GetGlyph(const EFI_HII_FONT_PROTOCOL *This, CHAR16 Char, const EFI_FONT_DISPLAY_INFO *StringInfo,
                           EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline) {
  // The glyph image is always allocated here, so an output supplied by the caller is refused
  // instead of being overwritten and lost.
  if (Blt == nullptr || *Blt != nullptr) return EFI_INVALID_PARAMETER;
  const Colours C = ColoursOf(StringInfo);
  EFI_IMAGE_OUTPUT *Out = NewOutput(ContextOf(This)->Bs, kGlyphWidth, kGlyphHeight, C.Back);
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  const Glyph G = GlyphFor(Char);
  DrawGlyph(*Out, 0, 0, G, C, false);
  *Blt = Out;
  if (Baseline != nullptr) *Baseline = kGlyphBaseline;
  // The warning is not an error: the box has been drawn and *Blt is set, so the caller owns an
  // image in both cases.
  return G.Known ? EFI_SUCCESS : EFI_WARN_UNKNOWN_GLYPH;
}

// Only a non-empty name different from ours counts as another font. Null info, or either the
// system-font or any-font bit, accepts the built-in one; size and style are not compared.
bool WantsOtherFont(const EFI_FONT_DISPLAY_INFO *In) {
  if (In == nullptr || (In->FontInfoMask & (EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_ANY_FONT)) != 0) return false;
  const std::u16string_view Name = StringAt(In->FontInfo.FontName, 256);
  return !Name.empty() && Name != kFontName;
}

// One font: the second call, a font name other than ours, or a character without a glyph give
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetFontInfo(const EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                              const EFI_FONT_DISPLAY_INFO *StringInfoIn, EFI_FONT_DISPLAY_INFO **StringInfoOut,
                              const CHAR16 *String) {
  if (FontHandle != nullptr && *FontHandle != nullptr) return EFI_NOT_FOUND;
  if (WantsOtherFont(StringInfoIn)) return EFI_NOT_FOUND;
  for (char16_t Char : StringAt(String))
    if (!GlyphFor(Char).Known) return EFI_NOT_FOUND;
  if (StringInfoOut != nullptr) {
    // The name runs on past the declared structure, so the size is its offset plus the whole
    // array: ten characters and the terminator, 22 bytes.
    const size_t Size = offsetof(EFI_FONT_DISPLAY_INFO, FontInfo.FontName) + sizeof(kFontName);
    auto *Out = static_cast<EFI_FONT_DISPLAY_INFO *>(PoolBytes(ContextOf(This)->Bs, Size));
    if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
    Out->ForegroundColor = kSystemFore;
    Out->BackgroundColor = kSystemBack;
    // With the system-font bit set, a caller can pass this structure back in and WantsOtherFont
    // will accept it.
    Out->FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
    Out->FontInfo.FontStyle = EFI_HII_FONT_STYLE_NORMAL;
    Out->FontInfo.FontSize = kGlyphHeight;
    std::memcpy(Out->FontInfo.FontName, kFontName, sizeof(kFontName));
    *StringInfoOut = Out;
  }
  // Set last, so a call that failed leaves the handle null and can be repeated.
  if (FontHandle != nullptr) *FontHandle = kFontHandle;
  return EFI_SUCCESS;
}

} // namespace

void FillFontProtocol(EFI_HII_FONT_PROTOCOL &P) {
  P.StringToImage = StringToImage;
  P.StringIdToImage = StringIdToImage;
  P.GetGlyph = GetGlyph;
  P.GetFontInfo = GetFontInfo;
}

} // namespace qv::host::hii
