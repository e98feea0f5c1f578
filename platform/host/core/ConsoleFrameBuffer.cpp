// Blt over the frame buffer: which side of each operation is the screen, the bounds checks, and the
// row copies.
#include "console/FrameBuffer.h"

#include <cstring>

namespace qv::host {

namespace {

constexpr UINTN kPixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

// Which side of an operation is caller memory and which is screen. Blt bounds-checks just the
// screen sides, because the caller passes no size for its buffer.
struct BltRule {
  bool NeedsBuffer;
  bool SourceOnScreen;
  bool DestinationOnScreen;
};

// Indexed by EFI_GRAPHICS_OUTPUT_BLT_OPERATION.
constexpr BltRule kBltRules[] = {
    {true, false, true}, // EfiBltVideoFill: the source is BltBuffer[0]
    {true, true, false}, // EfiBltVideoToBltBuffer
    {true, false, true}, // EfiBltBufferToVideo
    {false, true, true}, // EfiBltVideoToVideo
};
// An operation without a rule stops the build, so a check against EfiGraphicsOutputBltOperationMax
// is enough before indexing the table.
static_assert(std::size(kBltRules) == EfiGraphicsOutputBltOperationMax);

// Subtracts from the limit instead of adding to X, because a sum could wrap: the largest UINTN
// plus a Width of 2 gives 1, which would look as if it fits.
bool FitsScreen(UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  return X <= FrameBuffer::kWidth && Width <= FrameBuffer::kWidth - X && Y <= FrameBuffer::kHeight &&
         Height <= FrameBuffer::kHeight - Y;
}

} // namespace

bool FrameBuffer::CoversScreen(EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN DestinationX, UINTN DestinationY,
                               UINTN Width, UINTN Height) {
  if (Operation >= EfiGraphicsOutputBltOperationMax || !kBltRules[Operation].DestinationOnScreen) return false;
  return DestinationX == 0 && DestinationY == 0 && Width == kWidth && Height == kHeight;
}

EFI_STATUS FrameBuffer::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                            UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                            UINTN Height, UINTN Delta) {
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) return EFI_INVALID_PARAMETER;
  const BltRule &Rule = kBltRules[Operation];
  if (Rule.NeedsBuffer && BltBuffer == nullptr) return EFI_INVALID_PARAMETER;
  // Comes before the multiplications below, so that Width * kPixelSize cannot overflow.
  if (Width > kWidth) return EFI_INVALID_PARAMETER;
  // A Delta of 0 means tightly packed rows: with 4-byte pixels, Width 10 gives 40 bytes. A smaller
  // non-zero Delta would make rows overlap and is refused.
  if (Delta == 0) Delta = Width * kPixelSize;
  if (Delta < Width * kPixelSize) return EFI_INVALID_PARAMETER;
  if (Rule.SourceOnScreen && !FitsScreen(SourceX, SourceY, Width, Height)) return EFI_INVALID_PARAMETER;
  if (Rule.DestinationOnScreen && !FitsScreen(DestinationX, DestinationY, Width, Height)) return EFI_INVALID_PARAMETER;

  auto Screen = [this](UINTN X, UINTN Y) { return &mPixels[Y * kWidth + X]; };
  // Delta counts bytes but X counts pixels, so the row step is taken on a byte pointer and X is
  // added after the cast. With Delta 40, pixel (2, 3) starts at byte 3 * 40 + 2 * 4 = 128.
  auto Buffer = [BltBuffer, Delta](UINTN X, UINTN Y) {
    return reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(reinterpret_cast<UINT8 *>(BltBuffer) + Y * Delta) + X;
  };
  const UINTN RowBytes = Width * kPixelSize;
  switch (Operation) {
  case EfiBltVideoFill:
    for (UINTN Row = 0; Row < Height; ++Row)
      std::fill_n(Screen(DestinationX, DestinationY + Row), Width, BltBuffer[0]);
    break;
  case EfiBltVideoToBltBuffer:
    for (UINTN Row = 0; Row < Height; ++Row)
      std::memcpy(Buffer(DestinationX, DestinationY + Row), Screen(SourceX, SourceY + Row), RowBytes);
    break;
  case EfiBltBufferToVideo:
    for (UINTN Row = 0; Row < Height; ++Row)
      std::memcpy(Screen(DestinationX, DestinationY + Row), Buffer(SourceX, SourceY + Row), RowBytes);
    break;
  default:
    // Overlapping rectangles: copy the rows in the order that reads each before it is overwritten.
    for (UINTN Step = 0; Step < Height; ++Step) {
      // Moving down starts at the bottom: SourceY 0, DestinationY 1 and Height 3 copy rows 2, 1,
      // 0. Overlap within one row is left to memmove.
      UINTN Row = DestinationY > SourceY ? Height - 1 - Step : Step;
      std::memmove(Screen(DestinationX, DestinationY + Row), Screen(SourceX, SourceY + Row), RowBytes);
    }
    break;
  }
  return EFI_SUCCESS;
}

} // namespace qv::host
