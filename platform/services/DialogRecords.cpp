/*
 * Measures and checks lists, texts, BMP images and hot-key rings before other code walks or draws
 * them. The walks stop at a fixed bound even when the end marker is missing. The BMP check reads
 * the header fields first, then proves that palette and rows fit the buffer, and hands out the
 * offsets a drawer needs only after every test has passed.
 */
#include "DialogRecords.h"

#include "kit/Memory.h"

namespace {

constexpr UINTN BMP_FILE_HEADER_SIZE = 14;
constexpr UINT32 BMP_INFO_HEADER_MIN = 40;
constexpr UINT32 BMP_RGB = 0;

// Little-endian, put together byte by byte, so the fields may lie at any alignment.
UINT16 Read16(const UINT8 *Bytes) { return static_cast<UINT16>(Bytes[0] | Bytes[1] << 8); }
UINT32 Read32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

BOOLEAN KnownBitCount(UINT16 Bits) { return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 24 || Bits == 32; }

// The palette lies between the info header and the pixels; images of 24 and 32 bits have none.
BOOLEAN CheckPalette(const UINT8 *Info, UINT32 InfoSize, UINT16 Bits, UINT32 PixelOffset, DIALOG_BMP_INFO &Out) {
  Out.PaletteOffset = static_cast<UINT32>(BMP_FILE_HEADER_SIZE) + InfoSize;
  if (Bits > 8) {
    Out.PaletteEntries = 0;
    return TRUE;
  }
  // The count of used colors, inside the 40 header bytes already checked; 0 stands for the full
  // palette, 256 entries at 8 bits.
  UINT32 Used = Read32(Info + 32);
  UINT32 Most = 1u << Bits;
  if (Used > Most) return FALSE;
  Out.PaletteEntries = Used == 0 ? Most : Used;
  // Added in 64 bits so a huge header size cannot wrap. With a 40-byte header and 256 entries the
  // palette ends at 54 + 1024 = 1078, the lowest pixel offset accepted.
  UINT64 End = static_cast<UINT64>(Out.PaletteOffset) + static_cast<UINT64>(Out.PaletteEntries) * 4;
  return End <= PixelOffset;
}

} // namespace

EFI_STATUS DialogListCount(const VOID *const *List, UINTN *Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  if (List == nullptr) {
    *Count = 0;
    return EFI_SUCCESS;
  }
  // One step more than the limit: 64 entries are allowed when the NULL stands at index 64.
  for (UINTN Index = 0; Index <= DIALOG_MAX_LIST_ENTRIES; ++Index) {
    if (List[Index] != nullptr) continue;
    *Count = Index;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

UINTN DialogTextLength(const CHAR16 *Text) {
  if (Text == nullptr) return 0;
  UINTN Length = 0;
  // The bound is tested before the character is read.
  while (Length < DIALOG_MAX_TEXT_CHARS && Text[Length] != 0)
    ++Length;
  return Length;
}

BOOLEAN DialogCheckBmp(const VOID *Image, UINTN Size, DIALOG_BMP_INFO *Info) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Image);
  // With at least 54 bytes present, the fixed-offset reads below stay inside the buffer and the
  // subtraction from Size cannot wrap.
  if (Bytes == nullptr || Size < BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_MIN) return FALSE;
  if (Bytes[0] != 'B' || Bytes[1] != 'M') return FALSE;
  UINT32 PixelOffset = Read32(Bytes + 10);
  const UINT8 *Header = Bytes + BMP_FILE_HEADER_SIZE;
  UINT32 InfoSize = Read32(Header);
  if (InfoSize < BMP_INFO_HEADER_MIN || InfoSize > Size - BMP_FILE_HEADER_SIZE) return FALSE;
  INT32 Width = static_cast<INT32>(Read32(Header + 4));
  INT32 Height = static_cast<INT32>(Read32(Header + 8));
  UINT16 Planes = Read16(Header + 12);
  UINT16 Bits = Read16(Header + 14);
  if (Planes != 1 || !KnownBitCount(Bits) || Read32(Header + 16) != BMP_RGB) return FALSE;
  // INT32_MIN has no positive twin: the range check comes before the sign is dropped.
  if (Width < 1 || Width > DIALOG_MAX_BMP_SIDE || Height == 0 || Height < -DIALOG_MAX_BMP_SIDE ||
      Height > DIALOG_MAX_BMP_SIDE) {
    return FALSE;
  }
  DIALOG_BMP_INFO Out;
  ZeroMem(&Out, sizeof(Out));
  Out.Width = Width;
  Out.TopDown = Height < 0;
  Out.Height = Height < 0 ? -Height : Height;
  Out.BitCount = Bits;
  Out.PixelOffset = PixelOffset;
  // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 * 4 = 32 bytes.
  Out.RowBytes = static_cast<UINT32>((static_cast<UINT64>(Width) * Bits + 31) / 32 * 4);
  // Must come before the row check, whose Size - PixelOffset would wrap for an offset past the
  // end.
  if (PixelOffset < BMP_FILE_HEADER_SIZE + InfoSize || PixelOffset > Size) return FALSE;
  if (!CheckPalette(Header, InfoSize, Bits, PixelOffset, Out)) return FALSE;
  if (static_cast<UINT64>(Out.RowBytes) * static_cast<UINT64>(Out.Height) > Size - PixelOffset) return FALSE;
  // Written last, so a refused image leaves the caller's Info untouched.
  if (Info != nullptr) *Info = Out;
  return TRUE;
}

BOOLEAN DialogCheckImage(const DIALOG_IMAGE_DESCRIPTOR *Image, DIALOG_BMP_INFO *Info) {
  if (Image == nullptr || Image->Reserved != 0 || Image->Kind != DIALOG_IMAGE_KIND_BMP) return FALSE;
  return DialogCheckBmp(Image->Image, Image->ImageSize, Info);
}

UINTN DialogHotKeys(const DIALOG_HOT_KEY_LINK *Head, UINT32 (&ScanCodes)[DIALOG_MAX_HOT_KEYS]) {
  if (Head == nullptr) return 0;
  UINTN Count = 0;
  // Starts behind Head, which is the ring's anchor and not an entry.
  for (const DIALOG_HOT_KEY_LINK *Link = Head->Next; Link != nullptr && Link != Head && Count < DIALOG_MAX_HOT_KEYS;
       Link = Link->Next) {
    // The link is the first member of its entry.
    ScanCodes[Count++] = reinterpret_cast<const DIALOG_HOT_KEY *>(Link)->ScanCode;
  }
  return Count;
}
