// Reading the records callers hand to the dialog services, without trusting them: lists bounded
// and ended by NULL, texts cut, pictures checked as Windows BMP images, hot-key rings walked with a
// bound. Pure: no service calls, so the host tests and the fuzzer call it directly.
#pragma once

#include "DialogServices.h"

constexpr UINTN DIALOG_MAX_LIST_ENTRIES = 64; // entries before the NULL that ends a list
constexpr UINTN DIALOG_MAX_TEXT_CHARS = 1024; // a text is cut after this many characters
constexpr UINTN DIALOG_MAX_HOT_KEYS = 32;     // the ring walk stops after this many entries
constexpr UINTN DIALOG_MAX_CODE_DIGITS = 16;
constexpr INT32 DIALOG_MAX_BMP_SIDE = 8192; // pixels, either way

// The number of entries of a NULL-ended list of pointers. A null List counts as empty.
//   EFI_SUCCESS            *Count written.
//   EFI_INVALID_PARAMETER  no NULL within DIALOG_MAX_LIST_ENTRIES + 1 entries, or Count null.
[[nodiscard]] EFI_STATUS DialogListCount(const VOID *const *List, UINTN *Count);

// Characters of Text up to its terminator, at most DIALOG_MAX_TEXT_CHARS; 0 for null.
UINTN DialogTextLength(const CHAR16 *Text);

// What a dialog draws of a BMP image.
struct DIALOG_BMP_INFO {
  INT32 Width;
  INT32 Height; // rows; the image is stored bottom-up unless TopDown
  BOOLEAN TopDown;
  UINT16 BitCount; // 1, 4, 8, 24 or 32
  UINT32 PixelOffset;
  UINT32 RowBytes; // a stored row, padded to 4 bytes
  UINT32 PaletteOffset;
  UINT32 PaletteEntries;
};

// Checks Size bytes at Image as an uncompressed Windows BMP: the "BM" header, an info header of 40
// bytes or more, one plane, 1/4/8/24/32 bits a pixel, sides from 1 to DIALOG_MAX_BMP_SIDE, and the
// palette and every row inside the buffer. Reads nothing past Size.
//   TRUE   *Info written (Info may be null).
//   FALSE  not such an image.
BOOLEAN DialogCheckBmp(const VOID *Image, UINTN Size, DIALOG_BMP_INFO *Info);

// The image a descriptor names: reserved 0, kind DIALOG_IMAGE_KIND_BMP, a pointer and a BMP check
// over ImageSize bytes. FALSE for a null descriptor: no picture.
BOOLEAN DialogCheckImage(const DIALOG_IMAGE_DESCRIPTOR *Image, DIALOG_BMP_INFO *Info);

// Collects the scan codes of the ring behind Head: the walk follows Next from Head and stops when it
// comes back to Head, at a NULL link, or after DIALOG_MAX_HOT_KEYS entries. Returns how many it put
// in ScanCodes (room for DIALOG_MAX_HOT_KEYS); 0 for a null Head.
UINTN DialogHotKeys(const DIALOG_HOT_KEY_LINK *Head, UINT32 (&ScanCodes)[DIALOG_MAX_HOT_KEYS]);
