// The PE32+ loader: a hand-built image and its corruptions, and the real lld-linked CoreTestApp
// loaded through LoadImage at a base other than the one it was linked for.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "CoreDevicePaths.h"
#include "CoreFixture.h"
#include "CorePeFixture.h"
#include "core/PeImage.h"

namespace qv::host::test {
namespace {

constexpr EFI_GUID kCoreTestAppGuid = {0x3c1f6c2e, 0x5d0b, 0x4f7a, {0x9a, 0x43, 0x1e, 0x6b, 0x7d, 0x20, 0x88, 0x51}};
const char *const kCoreTestApp = QV_FW_DIR "/apps/CoreTestApp.efi";
const char *const kSampleDriver = QV_BUILD_DIR "/drivers/Sample.so";

// A file that cannot be opened gives an empty vector, the same as an empty file. SetUp below
// relies on this to skip when the application has not been built.
std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

TEST(CorePeImage, MapsAtAHostBaseAndAppliesTheRelocation) {
  std::vector<uint8_t> File = MinimalPe();
  PeMapping Mapping;
  PeResult Result = MapPeImage(File, Mapping);
  ASSERT_EQ(Result.Status, EFI_SUCCESS) << Result.Reason;
  // At the preferred base the relocation delta would be zero, and the entry point check below
  // would pass even if no relocation were applied.
  ASSERT_NE(reinterpret_cast<uintptr_t>(Mapping.Base), kPreferredBase);
  EXPECT_EQ(Mapping.Info.Subsystem, 10);
  EXPECT_EQ(Mapping.Base[0x2000 + 12], 0) << "past the raw data the image is zero";
  // The mapped code really runs in the test process, so the text section has to be executable by
  // now. The cast carries EFIAPI because the image code uses the UEFI calling convention, not the
  // host's.
  auto Entry = reinterpret_cast<uint64_t(EFIAPI *)()>(Mapping.Base + Mapping.Info.EntryPoint);
  // The entry point returns an address stored in the image. It equals Base + 0x1000 only if the
  // relocation moved that address by the distance between the actual and the preferred base.
  EXPECT_EQ(Entry(), reinterpret_cast<uintptr_t>(Mapping.Base) + 0x1000);
  UnmapPeImage(Mapping);
}

TEST(CorePeImage, RefusesMalformedImagesWithAReason) {
  struct Case {
    const char *Name;
    // Takes the file by reference because some rows shorten it and others overwrite fields in
    // place.
    std::function<void(std::vector<uint8_t> &)> Corrupt;
    EFI_STATUS Status;
    // Matched as a substring of PeResult::Reason, so the loader may add detail around it, but
    // rewording this part breaks the row.
    const char *Reason;
  };
  // Structural damage gives EFI_LOAD_ERROR, while a readable image of an unsupported kind gives
  // EFI_UNSUPPORTED. The PE offset 0xFFFFFFF0 is so close to 2^32 that a 32-bit sum with a header
  // size would wrap to a small number and slip past a bounds check. In a PE32+ optional header the
  // data directories start at byte 112 with 8 bytes each, so +8 is the import entry (index 1) and
  // +40 the relocation entry (index 5), whose size is 4 bytes further.
  const Case Cases[] = {
      {"truncated DOS header", [](auto &B) { B.resize(0x30); }, EFI_LOAD_ERROR, "truncated DOS header"},
      {"truncated PE header", [](auto &B) { B.resize(0x50); }, EFI_LOAD_ERROR, "truncated PE header"},
      {"PE offset past the end", [](auto &B) { Put32(B, 0x3C, 0xFFFFFFF0); }, EFI_LOAD_ERROR, "truncated PE header"},
      {"no signature", [](auto &B) { B[kPeOffset] = 'X'; }, EFI_LOAD_ERROR, "PE signature"},
      {"bad machine", [](auto &B) { Put16(B, kCoffOffset, 0x14C); }, EFI_UNSUPPORTED, "not x64"},
      {"PE32 magic", [](auto &B) { Put16(B, kOptOffset, 0x10B); }, EFI_UNSUPPORTED, "not PE32+"},
      {"optional header past the end", [](auto &B) { Put16(B, kCoffOffset + 16, 0xF000); }, EFI_LOAD_ERROR,
       "optional header"},
      {"not a UEFI subsystem", [](auto &B) { Put16(B, kOptOffset + 68, 3); }, EFI_UNSUPPORTED, "subsystem 3"},
      {"headers past the file", [](auto &B) { Put32(B, kOptOffset + 60, 0x10000); }, EFI_LOAD_ERROR, "SizeOfHeaders"},
      {"section table past the headers", [](auto &B) { Put16(B, kCoffOffset + 2, 40); }, EFI_LOAD_ERROR,
       "section table"},
      {"section past end of file", [](auto &B) { Put32(B, kRelocSection + 20, 0x500); }, EFI_LOAD_ERROR,
       "past the end of the file"},
      {"section past SizeOfImage", [](auto &B) { Put32(B, kRelocSection + 12, 0x3000); }, EFI_LOAD_ERROR,
       "past SizeOfImage"},
      {"section over the headers", [](auto &B) { Put32(B, kTextSection + 12, 0x100); }, EFI_LOAD_ERROR, "overlaps"},
      {"entry outside the image", [](auto &B) { Put32(B, kOptOffset + 16, 0x5000); }, EFI_LOAD_ERROR, "entry point"},
      {"imports", [](auto &B) { Put32(B, kOptOffset + 112 + 8, 0x1000); }, EFI_UNSUPPORTED, "imports"},
      {"relocation directory past the image", [](auto &B) { Put32(B, kOptOffset + 112 + 40 + 4, 0x2000); },
       EFI_LOAD_ERROR, "relocation directory"},
      {"relocation block past end", [](auto &B) { Put32(B, kRelocRaw + 4, 0x40); }, EFI_LOAD_ERROR, "relocation block"},
      {"relocation block of size 0", [](auto &B) { Put32(B, kRelocRaw + 4, 0); }, EFI_LOAD_ERROR, "relocation block"},
      {"HIGHLOW relocation", [](auto &B) { Put16(B, kRelocRaw + 8, 0x3100); }, EFI_UNSUPPORTED, "relocation type 3"},
      {"relocation target past the image",
       [](auto &B) {
         // The block's page becomes 0x2000, and the entry 0xAFFC splits into type 0xA (a 64-bit
         // address) and offset 0xFFC. The target starts at 0x2FFC, but its 8 bytes run to 0x3004,
         // so a check of the start address alone would miss the overrun.
         Put32(B, kRelocRaw, 0x2000);
         Put16(B, kRelocRaw + 8, 0xAFFC);
       },
       EFI_LOAD_ERROR, "relocation target"},
  };
  for (const Case &T : Cases) {
    SCOPED_TRACE(T.Name);
    // Each row damages a fresh copy, so exactly one fault is present and the reason found belongs
    // to it.
    std::vector<uint8_t> File = MinimalPe();
    T.Corrupt(File);
    PeMapping Mapping;
    PeResult Result = MapPeImage(File, Mapping);
    EXPECT_EQ(Result.Status, T.Status);
    EXPECT_NE(Result.Reason.find(T.Reason), std::string::npos) << Result.Reason;
    // A refused image must leave no mapping behind, which is also why this loop never calls
    // UnmapPeImage.
    EXPECT_EQ(Mapping.Base, nullptr);
  }
}

class CoreImagesTest : public CoreFixture {
protected:
  void SetUp() override {
    // The base SetUp comes first because it creates the core that the tests reach through C and
    // Bs.
    CoreFixture::SetUp();
    App = ReadFile(kCoreTestApp);
    // GTEST_SKIP in SetUp also keeps the test body from running, so no test here sees an empty
    // App.
    if (App.empty()) GTEST_SKIP() << "no " << kCoreTestApp << " (build the firmware tree)";
  }
  // Selects what the application does when started, by way of a variable. The bytes are stored
  // without a terminating zero, so the length of the value marks the end of the word. Call it
  // before StartImage; without it the application takes its default path.
  void SetAction(const char *Action) {
    Variables.Values[u"CoreTestAppAction"] = std::vector<uint8_t>(Action, Action + std::strlen(Action));
  }
  EFI_HANDLE LoadApp() {
    EFI_HANDLE Image = nullptr;
    // Loads from memory: the device path is null and the source buffer is given. EXPECT is used
    // because gtest's ASSERT macros need a function returning void, so a failed load shows up to
    // the caller as a null handle if LoadImage left it untouched.
    EXPECT_EQ(Bs->LoadImage(FALSE, C->CoreImageHandle(), nullptr, App.data(), App.size(), &Image), EFI_SUCCESS);
    return Image;
  }
  std::vector<uint8_t> App;
};

TEST_F(CoreImagesTest, TheLinkedApplicationRunsRelocatedAtAHostBase) {
  EFI_HANDLE Image = LoadApp();
  ASSERT_NE(Image, nullptr);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EXPECT_NE(reinterpret_cast<uintptr_t>(Loaded->ImageBase), kPreferredBase);
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded->ParentHandle, C->CoreImageHandle());

  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  // The count is checked first because operator[] would insert an empty value for a missing name,
  // and the memcpy below would then read 8 bytes from nothing.
  ASSERT_EQ(Variables.Values.count(u"CoreTestAppResult"), 1u);
  uint64_t Sum = 0;
  std::memcpy(&Sum, Variables.Values[u"CoreTestAppResult"].data(), sizeof(Sum));
  EXPECT_EQ(Sum, 691u);
  EXPECT_NE(C->Console.find("CoreTestApp: relocated"), std::string::npos);
  // An application is unloaded when it returns.
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(CoreImagesTest, ExitReturnsToStartImageWithItsData) {
  SetAction("exit");
  EFI_HANDLE Image = LoadApp();
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  // The application's own exit status comes back as the result of StartImage. A rarely used
  // warning code cannot be confused with a plain EFI_SUCCESS.
  EXPECT_EQ(Bs->StartImage(Image, &Size, &Data), EFI_WARN_STALE_DATA);
  ASSERT_NE(Data, nullptr);
  // The size is in bytes and includes the terminator: four CHAR16 make 8.
  EXPECT_EQ(Size, sizeof(u"bye"));
  EXPECT_EQ(std::u16string(Data), u"bye");
  // The exit data is pool memory that now belongs to the caller. Without this free the next check
  // would find a leak.
  EXPECT_EQ(Bs->FreePool(Data), EFI_SUCCESS);
  EXPECT_TRUE(C->PoolProblems().empty());
}

TEST_F(CoreImagesTest, AResetInsideTheApplicationEndsTheBoot) {
  SetAction("reset");
  EFI_HANDLE Image = LoadApp();
  // The reset does not return to the application, so StartImage never finishes; RunGuarded stops
  // the unwinding and hands back how the boot ended.
  std::optional<BootEnd> End = C->RunGuarded([&] { Bs->StartImage(Image, nullptr, nullptr); });
  ASSERT_TRUE(End);
  EXPECT_EQ(End->Kind, BootEndKind::ResetWarm);
}

TEST_F(CoreImagesTest, PoolLeftByAnImageIsReportedUnderItsName) {
  SetAction("leak");
  EFI_HANDLE Image = nullptr;
  std::string Error;
  // LoadHostFile is used instead of LoadApp because it takes the name under which the leak is
  // reported below.
  ASSERT_EQ(C->LoadHostFile(kCoreTestApp, "CoreTestApp", &Image, Error), EFI_SUCCESS) << Error;
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  // The application has already returned and been unloaded here, yet its block must still be
  // charged to it.
  std::vector<PoolProblem> Problems = C->PoolProblems();
  ASSERT_EQ(Problems.size(), 1u);
  EXPECT_EQ(Problems[0].Image, "CoreTestApp");
  EXPECT_EQ(Problems[0].Kind, "leak");
  EXPECT_EQ(Problems[0].Size, 100u);
}

// A read-only volume holding one file, enough for LoadImage to find an image by its device path.
struct FakeFile {
  // Must stay the first member: FileRead casts the protocol pointer it is given straight back to a
  // FakeFile.
  EFI_FILE_PROTOCOL Protocol;
  // Borrowed, not owned; the vector has to outlive every read.
  const std::vector<uint8_t> *Data;
  size_t Position = 0;
  bool IsRoot;
};

// There is a single file object, so two opens at the same time would share one read position.
FakeFile gRoot, gFile;
std::u16string gFileName;

// Compares the whole path exactly, including case and the leading backslash; the mode and
// attributes are ignored.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64, UINT64) {
  if (std::u16string(Name) != gFileName) return EFI_NOT_FOUND;
  // Rewinds, since the same object is handed out on each open and an earlier reader may have left
  // it at the end.
  gFile.Position = 0;
  *New = &gFile.Protocol;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  auto *F = reinterpret_cast<FakeFile *>(This);
  // Position never passes the end, so the subtraction cannot wrap. A request for 4096 bytes with
  // 1000 left gives 1000, and the next one gives 0 with EFI_SUCCESS, which is how UEFI signals the
  // end of a file.
  UINTN Count = std::min<UINTN>(*Size, F->Data->size() - F->Position);
  std::memcpy(Buffer, F->Data->data() + F->Position, Count);
  F->Position += Count;
  *Size = Count;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = &gRoot.Protocol;
  return EFI_SUCCESS;
}

TEST_F(CoreImagesTest, LoadImageReadsTheFileTheDevicePathNames) {
  gFileName = u"\\EFI\\app.efi";
  // The remaining function pointers stay null, so the loader can use only Open, Close and Read on
  // this volume; a call to GetInfo, for instance, would crash.
  EFI_FILE_PROTOCOL Ops{};
  Ops.Open = FileOpen;
  Ops.Close = FileClose;
  Ops.Read = FileRead;
  gRoot = {Ops, &App, 0, true};
  gFile = {Ops, &App, 0, false};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Fs{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  // This path is a prefix of FilePath below, which is how the loader gets from the file's path to
  // the volume handle.
  std::vector<uint8_t> VolumePath = PathBuilder().Root(0).Pci(2, 0).End();
  EFI_HANDLE Volume = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Volume, &EFI_DEVICE_PATH_PROTOCOL::Guid, VolumePath.data(),
                                                  &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &Fs, nullptr),
            EFI_SUCCESS);

  std::vector<uint8_t> FilePath = PathBuilder().Root(0).Pci(2, 0).File(u"\\EFI\\app.efi").End();
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), AsPath(FilePath), nullptr, 0, &Image), EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EXPECT_EQ(Loaded->DeviceHandle, Volume);
  ASSERT_NE(Loaded->FilePath, nullptr);
  // The loaded image keeps only the part of the path after the volume, so its first node is the
  // file node.
  EXPECT_EQ(Loaded->FilePath->SubType, MEDIA_FILEPATH_DP);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);

  // Three ways to find nothing: a known volume without the file, a path no handle matches, and
  // neither a path nor a buffer.
  std::vector<uint8_t> Missing = PathBuilder().Root(0).Pci(2, 0).File(u"\\nothing.efi").End();
  EXPECT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), AsPath(Missing), nullptr, 0, &Image), EFI_NOT_FOUND);
  std::vector<uint8_t> NoVolume = PathBuilder().Root(3).File(u"\\EFI\\app.efi").End();
  EXPECT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), AsPath(NoVolume), nullptr, 0, &Image), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->LoadImage(TRUE, C->CoreImageHandle(), nullptr, nullptr, 0, &Image), EFI_NOT_FOUND);
  // 64 bytes is the length of a whole DOS header, but the content begins with "ZZ" and not "MZ".
  std::vector<uint8_t> Garbage(64, 0x5A);
  EXPECT_EQ(Bs->LoadImage(FALSE, C->CoreImageHandle(), nullptr, Garbage.data(), Garbage.size(), &Image),
            EFI_LOAD_ERROR);
}

TEST_F(CoreFixture, HostDriverModuleRunsAndIsReallyClosed) {
  EFI_HANDLE Image = nullptr;
  std::string Error;
  ASSERT_EQ(C->LoadHostFile(kSampleDriver, "Sample", &Image, Error), EFI_SUCCESS) << Error;
  // The entry point's address has to be traced back to the module name given at load time.
  EXPECT_EQ(C->OwnerOf(reinterpret_cast<void *>(C->FindImage(Image)->Entry)), "Sample");
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_INVALID_PARAMETER) << "already started";
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_UNSUPPORTED) << "a started driver without an Unload function";
  C.reset();
  // With RTLD_NOLOAD dlopen loads nothing and returns a handle only if the library is still in the
  // process. Null therefore proves that destroying the core dropped the last reference.
  EXPECT_EQ(dlopen(kSampleDriver, RTLD_NOW | RTLD_NOLOAD), nullptr);

  std::string Missing;
  // Builds a new core, because C was reset above and the next line needs one.
  SetUp();
  EXPECT_EQ(C->LoadHostFile("/nonexistent/Missing.so", "Missing", &Image, Missing), EFI_NOT_FOUND);
  EXPECT_NE(Missing.find("no such file"), std::string::npos);
}

} // namespace
} // namespace qv::host::test
