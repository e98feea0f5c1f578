// The firmware volume: the section stream parser on its own, the Firmware Volume 2 members and
// their buffer rules on a core, and a real PE32+ application loaded and started through an
// Fv(...)/FvFile(...) path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "CoreFixture.h"
#include "devices/FirmwareVolume.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "runtime/HostText.h"

namespace qv::host {
namespace {

// QV_FW_DIR has to expand to a string literal, because the path is built by joining adjacent
// literals at compile time. Only the last test reads this file, and it skips itself when the file
// is absent.
const char *const kSampleApp = QV_FW_DIR "/apps/SampleApp.efi";
constexpr EFI_GUID kShellGuid = {0x462caa21, 0x7614, 0x4503, {0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31}};
// This and the next three GUIDs differ only in their last byte. The first three name the files of
// SmallVolume.
constexpr EFI_GUID kDriverGuid = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr EFI_GUID kRawGuid = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0x02}};
constexpr EFI_GUID kFreeformGuid = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0x03}};
// No test puts a file of this name in a volume, so looking it up exercises the not-found paths.
constexpr EFI_GUID kMissingGuid = {0x11111111, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0x04}};

// Low byte first, with a terminating null character, which is how the volume is expected to store
// section text. u"A" gives 41 00 00 00, four bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string &Text) {
  std::vector<uint8_t> Out;
  for (char16_t Unit : Text + u'\0') {
    Out.push_back(uint8_t(Unit));
    Out.push_back(uint8_t(Unit >> 8));
  }
  return Out;
}

// Builds a three-section stream by hand and looks sections up by type and by position. Instances
// count from zero among the sections that match the type.
TEST(FirmwareVolumeSectionsTest, SectionsAreAlignedAndFoundByTypeAndInstance) {
  std::vector<uint8_t> Stream;
  AppendSection(Stream, EFI_SECTION_RAW, std::vector<uint8_t>{1, 2, 3});
  AppendSection(Stream, EFI_SECTION_USER_INTERFACE, Utf16Bytes(u"A"));
  AppendSection(Stream, EFI_SECTION_RAW, std::vector<uint8_t>{4});
  // 7 bytes, padded to 8; then 8; then 5.
  ASSERT_EQ(Stream.size(), 8u + 8u + 5u);
  // The header is a 24-bit little-endian size followed by the type byte. The size is 4 for the
  // header plus 3 of data, and the padding byte after it is not counted.
  EXPECT_EQ(std::vector<uint8_t>(Stream.begin(), Stream.begin() + 4), (std::vector<uint8_t>{7, 0, 0, 0x19}));
  // The second section starts at offset 8, not 7, and its type is the fourth byte of its header. A
  // missing pad byte would shift this.
  EXPECT_EQ(Stream[8 + 3], EFI_SECTION_USER_INTERFACE);

  // An Expected of nullopt means the lookup must find nothing. With EFI_SECTION_ALL the instance
  // counts across types, so instance 2 is the third section of the stream, the second raw one.
  struct CASE {
    EFI_SECTION_TYPE Type;
    size_t Instance;
    std::optional<std::vector<uint8_t>> Expected;
  };
  const CASE Cases[] = {
      {EFI_SECTION_RAW, 0, std::vector<uint8_t>{1, 2, 3}},
      {EFI_SECTION_RAW, 1, std::vector<uint8_t>{4}},
      {EFI_SECTION_RAW, 2, std::nullopt},
      {EFI_SECTION_USER_INTERFACE, 0, Utf16Bytes(u"A")},
      {EFI_SECTION_ALL, 2, std::vector<uint8_t>{4}},
      {EFI_SECTION_PE32, 0, std::nullopt},
  };
  for (const CASE &K : Cases) {
    auto Found = FindSection(Stream, K.Type, K.Instance);
    // Comparing presence first, and stopping on a mismatch, is what makes it valid to dereference
    // K.Expected on the next line whenever Found is set.
    ASSERT_EQ(Found.has_value(), K.Expected.has_value()) << int(K.Type) << "/" << K.Instance;
    if (Found) EXPECT_EQ(std::vector<uint8_t>(Found->begin(), Found->end()), *K.Expected);
  }
}

TEST(FirmwareVolumeSectionsTest, LongSectionsAndMalformedStreams) {
  // This payload alone is the largest value a 24-bit size can hold, so with any header the total
  // no longer fits. The size field must then read FF FF FF, and the true size goes in a 32-bit
  // field after the type, making the header 8 bytes: 0xFFFFFF + 8 = 0x1000007.
  std::vector<uint8_t> Big(0xFFFFFF, 0x5A);
  std::vector<uint8_t> Stream;
  AppendSection(Stream, EFI_SECTION_RAW, Big);
  EXPECT_EQ(std::vector<uint8_t>(Stream.begin(), Stream.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x19}));
  AppendSection(Stream, EFI_SECTION_VERSION, std::vector<uint8_t>{9, 0});
  auto Found = FindSection(Stream, EFI_SECTION_RAW, 0);
  ASSERT_TRUE(Found);
  EXPECT_EQ(Found->size(), Big.size());
  ASSERT_TRUE(FindSection(Stream, EFI_SECTION_VERSION, 0)) << "the walk steps over the long header's extended size";

  const std::vector<std::vector<uint8_t>> Bad = {
      {3, 0, 0, 0x19},                      // a size below the header's
      {9, 0, 0, 0x19, 0},                   // a size past the end
      {0xFF, 0xFF, 0xFF, 0x19, 0, 0},       // a long header cut short
      {0xFF, 0xFF, 0xFF, 0x19, 7, 0, 0, 0}, // a long size below its header's
  };
  // EFI_SECTION_ALL with instance 0 would match any well-formed first section, so finding nothing
  // shows that the header itself was rejected. The loop variable hides the outer Stream.
  for (const std::vector<uint8_t> &Stream : Bad)
    EXPECT_FALSE(FindSection(Stream, EFI_SECTION_ALL, 0)) << int(Stream[0]);
}

// Runs a firmware volume on the fixture's core. A test fills Config, calls StartVolume, directly
// or through SmallVolume, and then works through Fv as a client of the protocol would.
class FirmwareVolumeTest : public test::CoreFixture {
protected:
  // The base runs first because KitInitialize needs the core's image handle and the system table.
  // It must run before Text, which frees its string through gBS.
  void SetUp() override {
    CoreFixture::SetUp();
    KitInitialize(C->CoreImageHandle(), St);
  }
  // The volume stops while the core is still up, and the object is destroyed only after the base
  // teardown, so its memory outlives the core's. The kit globals are cleared in between so they
  // don't point into a core that is gone. Volume is null when a test skips before starting one.
  void TearDown() override {
    if (Volume) Volume->Stop();
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    CoreFixture::TearDown();
    Volume.reset();
  }
  // Config must be complete by now, since the volume is constructed from it. Fv is looked up on
  // the volume's handle instead of being taken from the object, which also proves that the
  // protocol was installed.
  void StartVolume() {
    Volume = std::make_unique<FirmwareVolume>(Config);
    Volume->Start(C->CreateComponentImage("FirmwareVolume"), St);
    ASSERT_NE(Volume->Handle(), nullptr);
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Volume->Handle(), &EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
    Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  }
  // A driver with a PE32 stand-in, a name and a version; a raw file; a freeform file.
  void SmallVolume() {
    FvFileConfig Driver;
    Driver.Name = kDriverGuid;
    Driver.Type = EFI_FV_FILETYPE_DRIVER;
    // The last field of the version entry, 7, is the build number. It comes back as the bytes 7, 0
    // ahead of the text when the section is read.
    Driver.Sections = {{EFI_SECTION_PE32, "", {'M', 'Z', 1, 2, 3}, u"", 0},
                       {EFI_SECTION_USER_INTERFACE, "", {}, u"NetDriver", 0},
                       {EFI_SECTION_VERSION, "", {}, u"1.0", 7}};
    FvFileConfig Raw;
    Raw.Name = kRawGuid;
    Raw.Type = EFI_FV_FILETYPE_RAW;
    Raw.Raw = {0xDE, 0xAD, 0xBE, 0xEF};
    FvFileConfig Freeform;
    Freeform.Name = kFreeformGuid;
    Freeform.Type = EFI_FV_FILETYPE_FREEFORM;
    Freeform.Sections = {{EFI_SECTION_RAW, "", {1}, u"", 0}, {EFI_SECTION_RAW, "", {2, 2}, u"", 0}};
    // GetNextFileWalksByType expects the files back in exactly this order.
    Config.Files = {Driver, Raw, Freeform};
    StartVolume();
  }
  // The converted text is a pool allocation owned by the caller, so it is freed once copied. A
  // failed conversion gives "(null)", which makes a comparison fail readably instead of crashing.
  std::string Text(const std::vector<uint8_t> &Path) {
    CHAR16 *T = ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
    std::string Out = T != nullptr ? Utf8FromUtf16(T) : "(null)";
    if (T != nullptr) (void)gBS->FreePool(T);
    return Out;
  }

  FirmwareVolumeConfig Config;
  std::unique_ptr<FirmwareVolume> Volume;
  // Borrowed from the volume's handle and set by StartVolume; the tests never free it.
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
};

TEST_F(FirmwareVolumeTest, ReadFileFollowsTheBufferRules) {
  SmallVolume();
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  // Starts nonzero so that the zero checked below can only have been written by the call.
  UINT32 Authentication = 0xFF;
  // No buffer: just the size and type.
  ASSERT_EQ(Fv->ReadFile(Fv, &kRawGuid, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_RAW);
  EXPECT_EQ(Authentication, 0u);

  // A null *Buffer: the volume allocates from the boot's pool.
  VOID *Buffer = nullptr;
  ASSERT_EQ(Fv->ReadFile(Fv, &kRawGuid, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(std::memcmp(Buffer, "\xDE\xAD\xBE\xEF", 4), 0);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);

  // A short buffer of the caller's is filled, and the call warns.
  UINT8 Short[2] = {};
  Buffer = Short;
  // Size is both input and output: 2 goes in as the capacity, and 4 comes back as the file's full
  // size. The two bytes that fit, DE AD, are still copied.
  Size = sizeof(Short);
  ASSERT_EQ(Fv->ReadFile(Fv, &kRawGuid, &Buffer, &Size, &Type, &Attributes, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Short[1], 0xAD);

  // A sectioned file reads as its whole section stream: the PE32 section's header comes first.
  UINT8 Whole[64] = {};
  Buffer = Whole;
  Size = sizeof(Whole);
  ASSERT_EQ(Fv->ReadFile(Fv, &kDriverGuid, &Buffer, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_DRIVER);
  EXPECT_EQ(std::vector<uint8_t>(Whole, Whole + 6), (std::vector<uint8_t>{9, 0, 0, EFI_SECTION_PE32, 'M', 'Z'}));

  EXPECT_EQ(Fv->ReadFile(Fv, &kMissingGuid, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadFile(Fv, &kRawGuid, nullptr, nullptr, &Type, &Attributes, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(C->PoolProblems().empty());
}

TEST_F(FirmwareVolumeTest, ReadSectionByTypeAndInstance) {
  SmallVolume();
  struct CASE {
    const char *Name;
    const EFI_GUID *File;
    EFI_SECTION_TYPE Type;
    UINTN Instance;
    EFI_STATUS Expected;
    std::vector<uint8_t> Data;
  };
  // A version section's data is a 16-bit little-endian build number followed by the
  // null-terminated text, here 2 + 8 = 10 bytes.
  std::vector<uint8_t> Version = {7, 0};
  std::vector<uint8_t> VersionText = Utf16Bytes(u"1.0");
  Version.insert(Version.end(), VersionText.begin(), VersionText.end());
  const CASE Cases[] = {
      {"the image without its header", &kDriverGuid, EFI_SECTION_PE32, 0, EFI_SUCCESS, {'M', 'Z', 1, 2, 3}},
      {"the name", &kDriverGuid, EFI_SECTION_USER_INTERFACE, 0, EFI_SUCCESS, Utf16Bytes(u"NetDriver")},
      {"the version", &kDriverGuid, EFI_SECTION_VERSION, 0, EFI_SUCCESS, Version},
      {"a second instance", &kFreeformGuid, EFI_SECTION_RAW, 1, EFI_SUCCESS, {2, 2}},
      {"past the last instance", &kFreeformGuid, EFI_SECTION_RAW, 2, EFI_NOT_FOUND, {}},
      {"a type the file lacks", &kDriverGuid, EFI_SECTION_TE, 0, EFI_NOT_FOUND, {}},
      {"a raw file has no sections", &kRawGuid, EFI_SECTION_ALL, 0, EFI_NOT_FOUND, {}},
      {"no such file", &kMissingGuid, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, {}},
  };
  for (const CASE &K : Cases) {
    // Reset to null on each pass so that the volume allocates the buffer. Successful cases hand it
    // back through FreePool; the failing ones leave the loop body before that.
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    ASSERT_EQ(Fv->ReadSection(Fv, K.File, K.Type, K.Instance, &Buffer, &Size, &Authentication), K.Expected) << K.Name;
    if (K.Expected != EFI_SUCCESS) continue;
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size), K.Data)
        << K.Name;
    EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }

  UINT8 Short[3] = {};
  VOID *Buffer = Short;
  UINTN Size = sizeof(Short);
  UINT32 Authentication = 0;
  ASSERT_EQ(Fv->ReadSection(Fv, &kDriverGuid, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  // The size reported is that of the data without its 4-byte header: 5, not 9. Three bytes fit,
  // 'M', 'Z' and 1.
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Short[2], 1);
  // Unlike ReadFile, which takes a null Buffer as a request for the size alone, ReadSection
  // refuses one.
  EXPECT_EQ(Fv->ReadSection(Fv, &kDriverGuid, EFI_SECTION_PE32, 0, nullptr, &Size, &Authentication),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(C->PoolProblems().empty());
}

TEST_F(FirmwareVolumeTest, GetNextFileWalksByType) {
  SmallVolume();
  auto Walk = [this](EFI_FV_FILETYPE Wanted) {
    std::vector<std::pair<EFI_GUID, EFI_FV_FILETYPE>> Seen;
    // The key holds the walk's position between calls. It must be KeySize bytes, start as zeros,
    // and be passed back untouched, so it lives outside the loop.
    std::vector<uint8_t> Key(Fv->KeySize, 0);
    for (;;) {
      // Type is the filter going in and the found file's type coming out, so it is set again on
      // every pass. Otherwise a walk over all types would turn into a walk over drivers after the
      // first file.
      EFI_FV_FILETYPE Type = Wanted;
      EFI_GUID Name{};
      EFI_FV_FILE_ATTRIBUTES Attributes = 0;
      UINTN Size = 0;
      EFI_STATUS Status = Fv->GetNextFile(Fv, Key.data(), &Type, &Name, &Attributes, &Size);
      if (Status == EFI_NOT_FOUND) break;
      EXPECT_EQ(Status, EFI_SUCCESS);
      // The count bounds the walk: if GetNextFile never reported the end, the loop would stop
      // after nine files instead of hanging the test.
      if (Status != EFI_SUCCESS || Seen.size() > 8) break;
      Seen.push_back({Name, Type});
    }
    return Seen;
  };
  auto All = Walk(EFI_FV_FILETYPE_ALL);
  ASSERT_EQ(All.size(), 3u);
  EXPECT_TRUE(All[0].first == kDriverGuid && All[0].second == EFI_FV_FILETYPE_DRIVER);
  EXPECT_TRUE(All[1].first == kRawGuid && All[1].second == EFI_FV_FILETYPE_RAW);
  EXPECT_TRUE(All[2].first == kFreeformGuid);
  auto Freeform = Walk(EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(Freeform.size(), 1u);
  EXPECT_TRUE(Freeform[0].first == kFreeformGuid);
  EXPECT_TRUE(Walk(EFI_FV_FILETYPE_APPLICATION).empty());
}

TEST_F(FirmwareVolumeTest, VolumeAttributesAndInformation) {
  SmallVolume();
  EFI_FV_ATTRIBUTES Attributes = 0;
  ASSERT_EQ(Fv->GetVolumeAttributes(Fv, &Attributes), EFI_SUCCESS);
  EXPECT_TRUE(Attributes & EFI_FV2_READ_STATUS);
  EXPECT_FALSE(Attributes & EFI_FV2_WRITE_STATUS);
  EFI_FV_ATTRIBUTES Writable = Attributes | EFI_FV2_WRITE_STATUS;
  EXPECT_EQ(Fv->SetVolumeAttributes(Fv, &Writable), EFI_ACCESS_DENIED);
  EXPECT_EQ(Fv->WriteFile(Fv, 0, EFI_FV_RELIABLE_WRITE, nullptr), EFI_WRITE_PROTECTED);

  UINTN Size = 0;
  // The first call passes no room and only learns the size needed; the second passes that size
  // back with a real buffer.
  ASSERT_EQ(Fv->GetInfo(Fv, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Whole 64-bit words give the structure the alignment its 64-bit fields need. The size is
  // rounded up, so 41 bytes would take 6 words.
  std::vector<uint64_t> Buffer((Size + 7) / 8);
  ASSERT_EQ(Fv->GetInfo(Fv, &gEfiFileSystemInfoGuid, &Size, Buffer.data()), EFI_SUCCESS);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buffer.data());
  EXPECT_EQ(Info->Size, Size);
  EXPECT_TRUE(Info->ReadOnly);
  EXPECT_GT(Info->VolumeSize, 0u);
  EXPECT_EQ(Fv->GetInfo(Fv, &gEfiFileInfoGuid, &Size, Buffer.data()), EFI_UNSUPPORTED);
}

TEST_F(FirmwareVolumeTest, AnUnreadableHostFileLeavesItsFileOut) {
  FvFileConfig Broken;
  Broken.Name = kDriverGuid;
  Broken.Sections = {{EFI_SECTION_PE32, "/nonexistent/Driver.efi", {}, u"", 0}};
  FvFileConfig Raw;
  Raw.Name = kRawGuid;
  // This file is given no bytes at all, yet reading it below must still succeed: an empty file is
  // present, while a broken one is absent.
  Raw.Type = EFI_FV_FILETYPE_RAW;
  Config.Files = {Broken, Raw};
  StartVolume();
  // One bad file is recorded as a problem naming its host path, and does not keep the volume from
  // starting.
  ASSERT_EQ(Volume->Problems().size(), 1u);
  EXPECT_NE(Volume->Problems()[0].find("/nonexistent/Driver.efi"), std::string::npos);
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(Fv->ReadFile(Fv, &kDriverGuid, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadFile(Fv, &kRawGuid, nullptr, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
}

TEST_F(FirmwareVolumeTest, LoadImageStartsAnApplicationNamedByFvAndFvFile) {
  struct stat Info;
  if (stat(kSampleApp, &Info) != 0) GTEST_SKIP() << "no " << kSampleApp << " (build the firmware tree)";
  FvFileConfig Shell;
  Shell.Name = kShellGuid;
  Shell.Type = EFI_FV_FILETYPE_APPLICATION;
  Shell.Sections = {{EFI_SECTION_PE32, kSampleApp, {}, u"", 0}, {EFI_SECTION_USER_INTERFACE, "", {}, u"Shell", 0}};
  Config.Files = {Shell};
  StartVolume();
  std::vector<uint8_t> Path = Volume->FilePath(kShellGuid);
  EXPECT_EQ(Text(Path), "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)");

  EFI_HANDLE Image = nullptr;
  // With no source buffer and a size of 0, the image can only come from the device path, so the
  // core has to read it out of the volume.
  ASSERT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  // The loaded image splits the path in two: the volume's handle becomes DeviceHandle, and only
  // the part after the volume's own node stays in FilePath.
  EXPECT_EQ(Loaded->DeviceHandle, Volume->Handle());
  ASSERT_NE(Loaded->FilePath, nullptr);
  // 24 bytes cover the file node, 4 of header and 16 of GUID, plus the 4-byte end node that the
  // text conversion needs to stop at.
  std::vector<uint8_t> FilePath(reinterpret_cast<uint8_t *>(Loaded->FilePath),
                                reinterpret_cast<uint8_t *>(Loaded->FilePath) + 24);
  EXPECT_EQ(Text(FilePath), "FvFile(462CAA21-7614-4503-836E-8AB6F4662331)");
  // The report names such an image by its file, as OVMF prints it.
  ASSERT_NE(C->FindImage(Image), nullptr);
  EXPECT_EQ(C->FindImage(Image)->Name, "FvFile(462CAA21-7614-4503-836E-8AB6F4662331)");

  // Without the Sample driver some of its checks fail; what matters is that it ran to its summary.
  (void)Bs->StartImage(Image, nullptr, nullptr);
  EXPECT_NE(C->Console.find("SampleApp: "), std::string::npos) << C->Console;

  // A path that names no file of the volume, or more than a file, loads nothing.
  std::vector<uint8_t> Missing = Volume->FilePath(kMissingGuid);
  EXPECT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Missing.data()),
                          nullptr, 0, &Image),
            EFI_NOT_FOUND);
  EXPECT_EQ(
      Bs->LoadImage(TRUE, C->CoreImageHandle(),
                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(std::vector<uint8_t>(Volume->DevicePath()).data()),
                    nullptr, 0, &Image),
      EFI_NOT_FOUND);
}

} // namespace
} // namespace qv::host
