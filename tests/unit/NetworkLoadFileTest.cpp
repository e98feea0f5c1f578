// Network boot through the card's Load File protocol: each answer the machine's description can
// give, the buffer-size exchange, and a simulated PXE boot of a real PE32+ image through LoadImage.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "CoreFixture.h"
#include "devices/NetworkCard.h"

namespace qv::host {
namespace {

// A test fills Config, then StartCard builds a card from it, starts it on the fixture's core and
// fetches the Load File interface from the IPv4 handle. Load calls that interface with a path
// holding only an end node, so the answers depend on Config and the arguments, not on a file name.
// The request counters of the card's boot files show which child was asked and how often. The last
// test leaves this short route: it hands the card's path to LoadImage, starts the result and looks
// for its console output.
const char *const kSampleApp = QV_FW_DIR "/apps/SampleApp.efi";

class NetworkLoadFileTest : public test::CoreFixture {
protected:
  void StartCard() {
    // The previous card stays: the core keeps its handles, whose paths the card owns.
    if (Card) Retired.push_back(std::move(Card));
    Card = std::make_unique<NetworkCard>(Config);
    Card->Start(C->CreateComponentImage("NetworkCard"), St);
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Card->Ip4Handle(), &EFI_LOAD_FILE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
    LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface);
  }
  // The core goes down first because its handles still refer to device paths owned by the cards;
  // only then may the current and the retired cards be freed.
  void TearDown() override {
    CoreFixture::TearDown();
    Card.reset();
    Retired.clear();
  }
  // The path passed here is never null, so the test of a null path has to call the interface
  // directly.
  EFI_STATUS Load(BOOLEAN BootPolicy, UINTN *Size, VOID *Buffer) {
    return LoadFile->LoadFile(LoadFile, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(End), BootPolicy, Size, Buffer);
  }

  NetworkCardConfig Config;
  std::unique_ptr<NetworkCard> Card;
  std::vector<std::unique_ptr<NetworkCard>> Retired;
  // Borrowed from the card started last; each StartCard call points it at the new card's IPv4
  // child.
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  // The last two bytes are the node's length, low byte first: 4, the size of the node header
  // itself.
  UINT8 End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
};

TEST_F(NetworkLoadFileTest, EachConfiguredAnswer) {
  struct CASE {
    const char *Name;
    NetworkBootAnswer Answer;
    bool MediaPresent;
    BOOLEAN BootPolicy;
    EFI_STATUS Expected;
  };
  // The "no cable" and "not a boot request" rows configure an image that could be served, so their
  // errors can come only from the missing medium and the boot policy.
  const CASE Cases[] = {
      {"no boot server", NetworkBootAnswer::NotFound, true, TRUE, EFI_NOT_FOUND},
      {"a failing download", NetworkBootAnswer::Error, true, TRUE, EFI_TFTP_ERROR},
      {"no cable", NetworkBootAnswer::Image, false, TRUE, EFI_NO_MEDIA},
      {"not a boot request", NetworkBootAnswer::Image, true, FALSE, EFI_UNSUPPORTED},
      {"an image: the size first", NetworkBootAnswer::Image, true, TRUE, EFI_BUFFER_TOO_SMALL},
  };
  uint8_t Slot = 1;
  for (const CASE &K : Cases) {
    // A card per case, each in its own slot: two cards cannot share a path.
    Config.Device = Slot++;
    Config.Boot.Answer = K.Answer;
    Config.Boot.ErrorStatus = EFI_TFTP_ERROR;
    Config.Boot.ImageBytes = {1, 2, 3};
    Config.MediaPresent = K.MediaPresent;
    StartCard();
    // No room is offered for the 3-byte image, so the one case that gets as far as the image must
    // answer that the buffer is too small.
    UINTN Size = 0;
    EXPECT_EQ(Load(K.BootPolicy, &Size, nullptr), K.Expected) << K.Name;
  }
}

TEST_F(NetworkLoadFileTest, TheImageComesInTheSizeItAsksFor) {
  Config.Boot.Answer = NetworkBootAnswer::Image;
  Config.Boot.ImageBytes = {0x4D, 0x5A, 0x90, 0x00, 0x03};
  StartCard();
  // Two bytes of room for a five-byte image: the call must fail, yet report 5 in Size.
  UINTN Size = 2;
  UINT8 Buffer[8] = {};
  ASSERT_EQ(Load(TRUE, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Buffer[0], 0) << "a short buffer is left alone";
  // Offers 8 bytes; on success Size must come back as the 5 bytes written, not the capacity.
  Size = sizeof(Buffer);
  ASSERT_EQ(Load(TRUE, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 5), Config.Boot.ImageBytes);

  EXPECT_EQ(LoadFile->LoadFile(LoadFile, nullptr, TRUE, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Load(TRUE, nullptr, Buffer), EFI_INVALID_PARAMETER);
  // Only the short and the complete download count; the two calls with null arguments are refused
  // without becoming requests.
  EXPECT_EQ(Card->BootFile()->Requests(), 2u);
}

TEST_F(NetworkLoadFileTest, AnIpv6ChildServesTheSameAnswerWithItsOwnLoadFile) {
  Config.Ipv6 = true;
  Config.Boot.Answer = NetworkBootAnswer::Image;
  Config.Boot.ImageBytes = {0x4D, 0x5A};
  StartCard();
  ASSERT_NE(Card->Ip6Handle(), nullptr);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Card->Ip6Handle(), &EFI_LOAD_FILE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Ipv6 = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Interface);
  // Separate interfaces let each child keep its own request count, which the end of the test
  // checks.
  EXPECT_NE(Ipv6, LoadFile);
  UINT8 Buffer[4] = {};
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Ipv6->LoadFile(Ipv6, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(End), TRUE, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Card->BootFile6()->Requests(), 1u);
  EXPECT_EQ(Card->BootFile()->Requests(), 0u) << "each child counts its own requests";
}

TEST_F(NetworkLoadFileTest, AMissingImageFileIsReportedAndAnswersNotFound) {
  Config.Boot.Answer = NetworkBootAnswer::Image;
  Config.Boot.ImageFile = "/nonexistent/boot.efi";
  // Built by hand instead of through StartCard, which would also assert that the Load File
  // interface is installed; the boot file is asked directly below.
  Card = std::make_unique<NetworkCard>(Config);
  Card->Start(C->CreateComponentImage("NetworkCard"), St);
  ASSERT_EQ(Card->Problems().size(), 1u);
  EXPECT_NE(Card->Problems()[0].find("/nonexistent/boot.efi"), std::string::npos);
  UINTN Size = 0;
  EXPECT_EQ(Card->BootFile()->LoadFile(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(End), TRUE, &Size, nullptr),
            EFI_NOT_FOUND);
}

TEST_F(NetworkLoadFileTest, LoadImageBootsTheServedImageFromTheCardsPath) {
  struct stat Info;
  if (stat(kSampleApp, &Info) != 0) GTEST_SKIP() << "no " << kSampleApp << " (build the firmware tree)";
  Config.Boot.Answer = NetworkBootAnswer::Image;
  Config.Boot.ImageFile = kSampleApp;
  StartCard();
  // The boot option's path is the IPv4 child's, as OVMF's PXE options are; the interface's own path
  // offers no Load File.
  std::vector<uint8_t> Interface = Card->DevicePath();
  EFI_HANDLE Image = nullptr;
  // No source buffer is given, so LoadImage has to get the image through the path alone.
  EXPECT_NE(Bs->LoadImage(TRUE, C->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  std::vector<uint8_t> Path = Card->Ip4DevicePath();
  ASSERT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  VOID *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Loaded), EFI_SUCCESS);
  // Ties the loaded image to the IPv4 child: the device recorded for it must be the handle whose
  // path was booted.
  EXPECT_EQ(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded)->DeviceHandle, Card->Ip4Handle());
  // Without the Sample driver some of its checks fail; what matters is that it ran to its summary.
  (void)Bs->StartImage(Image, nullptr, nullptr);
  EXPECT_NE(C->Console.find("SampleApp: "), std::string::npos) << C->Console;
}

} // namespace
} // namespace qv::host
