// Screen captures: one per dialog, taken when the machine waits or before the screen is wiped, as
// NNNN.txt (the grid) and NNNN.png (the frame buffer).
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CoreFixture.h"
#include "console/Console.h"

namespace qv::host::test {
namespace {

// Checks when the console saves a screen and what it saves. The fixture starts the console with an
// empty key script and a fresh directory; a test then draws through ConOut or Blt and reaches a
// trigger: Stall, ClearScreen, FinishConsole or a wait that hangs. The saved text is read back
// with ReadFile, and in one test the picture with ReadPng.
struct DecodedPng {
  UINT32 Width = 0, Height = 0;
  std::vector<png_byte> Rgb;
  std::array<png_byte, 3> At(UINT32 X, UINT32 Y) const {
    const png_byte *P = &Rgb[(Y * Width + X) * 3];
    return {P[0], P[1], P[2]};
  }
};

// Reads through libpng on its own, so a capture is checked by a decoder that is not ours.
DecodedPng ReadPng(const std::string &Path) {
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  DecodedPng Out;
  // A file that cannot be read gives size 0 and no pixels, so a test asserts Width and Height
  // before calling At, which has no bounds check.
  if (png_image_begin_read_from_file(&Image, Path.c_str()) == 0) return Out;
  // Set between the two libpng calls because PNG_IMAGE_SIZE depends on it: at three bytes per
  // pixel, 1280x800 takes 3072000 bytes.
  Image.format = PNG_FORMAT_RGB;
  Out.Rgb.resize(PNG_IMAGE_SIZE(Image));
  if (png_image_finish_read(&Image, nullptr, Out.Rgb.data(), 0, nullptr) == 0) return {};
  Out.Width = Image.width;
  Out.Height = Image.height;
  return Out;
}

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class ConsoleCaptureTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Dir = std::filesystem::path(::testing::TempDir()) /
          ("screens-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Captures left by an earlier run would be counted as this one's.
    std::filesystem::remove_all(Dir);
    StartConsole(*C, {}, Dir.string());
    Out = St->ConOut;
  }
  std::vector<std::string> Files() { return FindConsole(*C)->Capture.Files(); }
  std::string Path(const char *Name) { return (Dir / Name).string(); }
  const ConsoleGrid &Grid() { return FindConsole(*C)->Out.Grid(); }

  std::filesystem::path Dir;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = nullptr;
};

TEST_F(ConsoleCaptureTest, ADialogDrawnAndWaitedOnIsOneCaptureOfTextAndPicture) {
  (void)Out->ClearScreen(Out);
  (void)Out->OutputString(Out, u"\u2554\u2550\u2550\u2557\r\n");
  (void)Out->OutputString(Out, u"\u2551OK\u2551 caf\u00e9\r\n");
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = FindConsole(*C)->Graphics.Protocol();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Orange{0x00, 0x80, 0xFF, 0};
  // Fills columns 20 to 69 and rows 10 to 39, so (40, 25) lies inside and (70, 25) is the first
  // column past it.
  ASSERT_EQ(Gop->Blt(Gop, &Orange, EfiBltVideoFill, 0, 0, 20, 10, 50, 30, 0), EFI_SUCCESS);
  EXPECT_TRUE(Files().empty()) << "nothing is captured while the dialog is drawn";

  ASSERT_EQ(Bs->Stall(1), EFI_SUCCESS);
  ASSERT_EQ(Files(), (std::vector<std::string>{Path("0001.txt"), Path("0001.png")}));
  const std::string Text = ReadFile(Path("0001.txt"));
  EXPECT_EQ(Text, Grid().Text());
  // Four characters and 96 spaces make 100 columns: a row keeps its trailing blanks.
  EXPECT_EQ(Text.substr(0, Text.find('\n')), "\u2554\u2550\u2550\u2557" + std::string(96, ' '));
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 31);
  EXPECT_NE(Text.find("\u2551OK\u2551 caf\u00e9 "), std::string::npos) << "unknown glyphs keep their text";

  DecodedPng Png = ReadPng(Path("0001.png"));
  ASSERT_EQ(Png.Width, 1280u);
  ASSERT_EQ(Png.Height, 800u);
  EXPECT_EQ(Png.At(40, 25), (std::array<png_byte, 3>{0xFF, 0x80, 0x00}));
  EXPECT_EQ(Png.At(70, 25), (std::array<png_byte, 3>{0, 0, 0}));

  ASSERT_EQ(Bs->Stall(1000), EFI_SUCCESS);
  EXPECT_EQ(Files().size(), 2u) << "an unchanged screen is not captured again";
}

TEST_F(ConsoleCaptureTest, AWipedScreenIsCapturedFirstAndTheBootsEndTakesTheLast) {
  (void)Out->OutputString(Out, u"first dialog");
  (void)Out->ClearScreen(Out);
  ASSERT_EQ(Files().size(), 2u) << "the text is kept before ClearScreen wipes it";
  EXPECT_EQ(ReadFile(Path("0001.txt")).substr(0, 12), "first dialog");

  (void)Out->OutputString(Out, u"second");
  // The list returned includes the capture made at ClearScreen; two files per capture make four,
  // with the second text at index 2.
  std::vector<std::string> All = FinishConsole(*C);
  ASSERT_EQ(All.size(), 4u);
  EXPECT_EQ(All[2], Path("0002.txt"));
  EXPECT_EQ(ReadFile(All[2]).substr(0, 6), "second");
}

TEST_F(ConsoleCaptureTest, TheLastDialogIsCapturedBeforeAHangOnTheKeyboard) {
  (void)Out->OutputString(Out, u"Press any key");
  // The fixture scripted no keys, so nothing signals WaitForKey; RunGuarded turns the endless wait
  // into a BootEnd to inspect.
  std::optional<BootEnd> End = C->RunGuarded([&] {
    UINTN Index = 0;
    (void)Bs->WaitForEvent(1, &St->ConIn->WaitForKey, &Index);
  });
  ASSERT_TRUE(End.has_value());
  EXPECT_EQ(End->Kind, BootEndKind::Hung);
  ASSERT_EQ(Files().size(), 2u);
  EXPECT_EQ(ReadFile(Path("0001.txt")).substr(0, 13), "Press any key");
}

} // namespace
} // namespace qv::host::test
