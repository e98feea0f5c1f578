// Graphics Output at 1280x800: the mode it reports, a machine's own modes, and Blt's four operations
// and bounds.
#include <vector>

#include "CoreFixture.h"
#include "console/Console.h"

// In the pixel's own (global) namespace, where gtest's comparisons look for it.
static bool operator==(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &B) {
  // The reserved byte is left out, so two pixels are equal when their colours are.
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

namespace qv::host::test {
namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// The members run blue, green, red, reserved, which is why red has its 0xFF in third place.
constexpr Pixel kRed{0, 0, 0xFF, 0}, kGreen{0, 0xFF, 0, 0}, kBlack{0, 0, 0, 0};

// Finds Graphics Output through the boot services, as a boot program would, and needs no
// StartConsole: the protocol is already installed once CoreFixture is set up.
class ConsoleGraphicsTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(Bs->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Gop)),
              EFI_SUCCESS);
  }
  Pixel ScreenAt(UINT32 X, UINT32 Y) const {
    // Reads the frame buffer directly, so Blt's writes are checked without relying on Blt's own
    // read. The row length comes from PixelsPerScanLine and not from the mode's width, which may
    // differ: in an 800-wide mode with 1280-pixel rows, (640, 400) is still at index 400 * 1280 +
    // 640 = 512640.
    return reinterpret_cast<const Pixel *>(Gop->Mode->FrameBufferBase)[Y * Gop->Mode->Info->PixelsPerScanLine + X];
  }
  EFI_STATUS Fill(Pixel Color, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
    // A fill takes its colour from the first pixel of the buffer, here the by-value parameter; the
    // source position and Delta play no part and stay 0.
    return Gop->Blt(Gop, &Color, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0);
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
};

TEST_F(ConsoleGraphicsTest, OneBgrModeOverAFrameBufferOnTheConsoleOutHandle) {
  VOID *OnConOut = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(St->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &OnConOut), EFI_SUCCESS);
  EXPECT_EQ(OnConOut, Gop);
  EXPECT_EQ(Gop->Mode->MaxMode, 1u);
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 1280u * 800u * 4u);

  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(Gop->QueryMode(Gop, 0, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(*Info));
  EXPECT_EQ(Info->HorizontalResolution, 1280u);
  EXPECT_EQ(Info->VerticalResolution, 800u);
  EXPECT_EQ(Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(Info->PixelsPerScanLine, 1280u);
  EXPECT_EQ(Bs->FreePool(Info), EFI_SUCCESS) << "the caller's to free";
  EXPECT_EQ(Gop->QueryMode(Gop, 1, &Size, &Info), EFI_UNSUPPORTED);
  EXPECT_EQ(Gop->SetMode(Gop, 1), EFI_UNSUPPORTED);

  // Painted red first, so that the black found afterwards can only come from SetMode.
  ASSERT_EQ(Fill(kRed, 0, 0, 1280, 800), EFI_SUCCESS);
  ASSERT_EQ(Gop->SetMode(Gop, 0), EFI_SUCCESS);
  EXPECT_EQ(ScreenAt(640, 400), kBlack) << "SetMode clears to black";
}

TEST_F(ConsoleGraphicsTest, AMachinesModesDescribeThemselvesWhileTheScreenKeepsItsSize) {
  // Each entry is a width, a height and optionally the status QueryMode returns for it. The
  // component is a temporary that is gone after this statement, so the modes it sets up have to
  // outlive it.
  GraphicsModesComponent({{800, 600}, {1920, 1200, EFI_DEVICE_ERROR}, {2560, 1440}}).Start(nullptr, St);
  EXPECT_EQ(Gop->Mode->MaxMode, 3u);
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 800u) << "mode 0 is current from the start";
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 1280u * 800u * 4u);

  struct QueryCase {
    UINT32 Mode;
    EFI_STATUS Status;
    UINT32 Width, Height, PixelsPerScanLine;
  };
  const QueryCase Cases[] = {
      {0, EFI_SUCCESS, 800, 600, 1280},   // rows of the screen's width
      {1, EFI_DEVICE_ERROR, 0, 0, 0},     // the mode's own failure
      {2, EFI_SUCCESS, 2560, 1440, 1280}, // wider than the screen: still its rows
      {3, EFI_UNSUPPORTED, 0, 0, 0},      // past the list
  };
  for (const QueryCase &Case : Cases) {
    UINTN Size = 0;
    // Cleared on every pass: otherwise a pointer left from the mode before, already freed, would
    // spoil the null check for a failing mode.
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    ASSERT_EQ(Gop->QueryMode(Gop, Case.Mode, &Size, &Info), Case.Status) << "mode " << Case.Mode;
    if (EFI_ERROR(Case.Status)) {
      EXPECT_EQ(Info, nullptr) << "a failing mode hands out nothing to free";
      continue;
    }
    EXPECT_EQ(Info->HorizontalResolution, Case.Width);
    EXPECT_EQ(Info->VerticalResolution, Case.Height);
    EXPECT_EQ(Info->PixelsPerScanLine, Case.PixelsPerScanLine);
    EXPECT_EQ(Bs->FreePool(Info), EFI_SUCCESS);
  }

  ASSERT_EQ(Fill(kRed, 0, 0, 1280, 800), EFI_SUCCESS);
  // QueryMode passes on the mode's own EFI_DEVICE_ERROR, but SetMode answers EFI_UNSUPPORTED, the
  // same as for a mode past the list.
  EXPECT_EQ(Gop->SetMode(Gop, 1), EFI_UNSUPPORTED) << "a mode QueryMode cannot describe cannot be set";
  EXPECT_EQ(Gop->SetMode(Gop, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(ScreenAt(640, 400), kRed) << "a refused SetMode leaves the screen alone";
  ASSERT_EQ(Gop->SetMode(Gop, 2), EFI_SUCCESS);
  EXPECT_EQ(Gop->Mode->Mode, 2u);
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 2560u);
  EXPECT_EQ(ScreenAt(640, 400), kBlack);
  EXPECT_EQ(Fill(kRed, 1279, 799, 1, 1), EFI_SUCCESS) << "Blt keeps the 1280x800 screen in every mode";
  EXPECT_EQ(Fill(kRed, 1280, 0, 1, 1), EFI_INVALID_PARAMETER);

  // Each SetMode call leaves one event, refused or not, as "mode -> status". EFI_UNSUPPORTED is 3
  // with the top bit set, hence 0x8000000000000003. The Fill and QueryMode calls above add nothing
  // under this name.
  std::vector<std::string> Details;
  for (const BootEventRecord &Event : C->Events) {
    if (Event.Name == kGraphicsSetModeEvent) Details.push_back(Event.Detail);
  }
  EXPECT_EQ(Details, (std::vector<std::string>{"1 -> 0x8000000000000003", "3 -> 0x8000000000000003", "2 -> 0x0"}));
}

TEST_F(ConsoleGraphicsTest, FillReadBackAndWriteHonourOffsetsAndDelta) {
  // Covers columns 100 to 103 and rows 50 to 52; the two black checks are one step past the last
  // column and one past the last row.
  ASSERT_EQ(Fill(kRed, 100, 50, 4, 3), EFI_SUCCESS);
  EXPECT_EQ(ScreenAt(100, 50), kRed);
  EXPECT_EQ(ScreenAt(103, 52), kRed);
  EXPECT_EQ(ScreenAt(104, 52), kBlack);
  EXPECT_EQ(ScreenAt(103, 53), kBlack);

  // Read the 4x3 rectangle into a 10-pixel-wide buffer at (2,1).
  std::vector<Pixel> Buffer(10 * 5, kGreen);
  // Delta is the length of a whole buffer row in bytes, 10 * 4 = 40, and not that of the rectangle
  // being copied.
  const UINTN Delta = 10 * sizeof(Pixel);
  // The read is five wide and starts one column left of the fill: screen column 99 lands in buffer
  // column 2 and columns 100 to 103 in 3 to 6, on buffer rows 1 to 3.
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltVideoToBltBuffer, 99, 50, 2, 1, 5, 3, Delta), EFI_SUCCESS);
  EXPECT_EQ(Buffer[1 * 10 + 2], kBlack) << "column 99 lies left of the fill";
  EXPECT_EQ(Buffer[1 * 10 + 3], kRed);
  EXPECT_EQ(Buffer[3 * 10 + 6], kRed);
  EXPECT_EQ(Buffer[3 * 10 + 7], kGreen) << "untouched past the rectangle";
  EXPECT_EQ(Buffer[4 * 10 + 3], kGreen);

  // Write it back from the buffer's (3,1) elsewhere.
  ASSERT_EQ(Gop->Blt(Gop, Buffer.data(), EfiBltBufferToVideo, 3, 1, 500, 600, 5, 4, Delta), EFI_SUCCESS);
  // The write took buffer columns 3 to 7 and rows 1 to 4, one more each way than the red block. So
  // (503, 602) comes from buffer (6, 3), which is red, while (504, 602) comes from (7, 3) and
  // (500, 603) from (3, 4), both still green.
  EXPECT_EQ(ScreenAt(500, 600), kRed);
  EXPECT_EQ(ScreenAt(503, 602), kRed);
  EXPECT_EQ(ScreenAt(504, 602), kGreen);
  EXPECT_EQ(ScreenAt(500, 603), kGreen);
}

TEST_F(ConsoleGraphicsTest, VideoToVideoCopiesOverlappingRectanglesIntact) {
  // Rows of different colours, copied one row down and one row up over themselves.
  for (UINT8 Row = 0; Row < 4; ++Row)
    ASSERT_EQ(Fill({Row, static_cast<UINT8>(Row * 10), 0, 0}, 10, 10 + Row, 20, 1), EFI_SUCCESS);
  // Rows 10 to 13 go to 11 to 14, so the copy must behave as if it ran from the bottom up: top
  // down, row 10 would overwrite row 11 before that was read, and its colour would spread to all
  // four. No buffer is needed here.
  ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 10, 10, 10, 11, 20, 4, 0), EFI_SUCCESS);
  for (UINT8 Row = 0; Row < 4; ++Row)
    EXPECT_EQ(ScreenAt(15, 11 + Row).Blue, Row) << "down, row " << int(Row);
  // The other direction: rows 11 to 14 go to 10 to 13, and now a bottom-up copy would destroy row
  // 13 before reading it. Column 29 comes from column 27, inside the source's 10 to 29.
  ASSERT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 10, 11, 12, 10, 20, 4, 0), EFI_SUCCESS);
  for (UINT8 Row = 0; Row < 4; ++Row)
    EXPECT_EQ(ScreenAt(29, 10 + Row).Blue, Row) << "up and right, row " << int(Row);
}

TEST_F(ConsoleGraphicsTest, BltRefusesWhatLeavesTheScreenOrLacksABuffer) {
  Pixel Buffer[4]{};
  struct BltCase {
    const char *Name;
    Pixel *Buffer;
    // Kept as a plain integer so the table can hold a value that is no operation; it is cast at
    // the call.
    UINT32 Operation;
    UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta;
  };
  // The edge cases overshoot by as little as one: 1279 + 2 and 1000 + 281 are 1281 columns, 790 +
  // 11 is 801 rows. In the wrapping case ~0 + 2 overflows to 1, so a bounds check that simply adds
  // position and width would accept it. The short row offers 12 bytes where four pixels need 16.
  const BltCase Cases[] = {
      {"unknown operation", Buffer, EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, 0},
      {"empty width", Buffer, EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0},
      {"empty height", Buffer, EfiBltVideoFill, 0, 0, 0, 0, 1, 0, 0},
      {"fill without a colour", nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0},
      {"read without a buffer", nullptr, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0},
      {"write without a buffer", nullptr, EfiBltBufferToVideo, 0, 0, 0, 0, 1, 1, 0},
      {"fill past the right edge", Buffer, EfiBltVideoFill, 0, 0, 1279, 0, 2, 1, 0},
      {"fill past the bottom", Buffer, EfiBltVideoFill, 0, 0, 0, 799, 1, 2, 0},
      {"read from past the edge", Buffer, EfiBltVideoToBltBuffer, 1280, 0, 0, 0, 1, 1, 0},
      {"write past the bottom", Buffer, EfiBltBufferToVideo, 0, 0, 0, 800, 1, 1, 0},
      {"copy from past the bottom", nullptr, EfiBltVideoToVideo, 0, 790, 0, 0, 1, 11, 0},
      {"copy to past the edge", nullptr, EfiBltVideoToVideo, 0, 0, 1000, 0, 281, 1, 0},
      {"a position that wraps", Buffer, EfiBltVideoFill, 0, 0, ~UINTN{0}, 0, 2, 1, 0},
      {"a row shorter than Width", Buffer, EfiBltBufferToVideo, 0, 0, 0, 0, 4, 1, 3 * sizeof(Pixel)},
  };
  for (const BltCase &Case : Cases) {
    EXPECT_EQ(Gop->Blt(Gop, Case.Buffer, static_cast<EFI_GRAPHICS_OUTPUT_BLT_OPERATION>(Case.Operation), Case.SourceX,
                       Case.SourceY, Case.DestinationX, Case.DestinationY, Case.Width, Case.Height, Case.Delta),
              EFI_INVALID_PARAMETER)
        << Case.Name;
  }
  EXPECT_EQ(Fill(kRed, 1279, 799, 1, 1), EFI_SUCCESS) << "the last pixel is on the screen";
  EXPECT_EQ(ScreenAt(1279, 799), kRed);
}

} // namespace
} // namespace qv::host::test
