// The image lookup for launching: the loader check judged against llvm-readobj on the images the
// firmware tree built, and the lookup itself on disks mkfs.fat and mtools made, on the laptop's USB
// stick found by its class, and in a firmware volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "BootOrderService.h"
#include "DevicesFixture.h"
#include "HostFiles.h"
#include "StorageDriversFixture.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/PeCheck.h"
#include "devices/FirmwareVolume.h"
#include "kit/Memory.h"

namespace qv::host::test {
namespace {

// A real PE image that the loader check refuses; the stick tests store it as BOOTX64.EFI to show
// that the name alone is not enough.
const char *const kSampleDriver = QV_FW_DIR "/drivers/Sample.efi";

// LocateBootImage on a pool copy of Path: the image's bytes and the path it was read from, or
// nothing (and the path untouched).
struct LOOKUP {
  bool Found = false;
  Bytes Image;
  std::string Path;
};

LOOKUP Lookup(const Bytes &Path) {
  // LocateBootImage takes the address of the pointer and may leave another path there, so the
  // input has to be a pool allocation, and what is converted and freed below is whatever Pool
  // points to after the call.
  auto *Pool = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Path.size(), Path.data()));
  UINTN Size = 0;
  VOID *Image = LocateBootImage(&Pool, &Size);
  LOOKUP Result;
  CHAR16 *Text = ConvertDevicePathToText(Pool, FALSE, FALSE);
  Result.Path = Narrow(Text);
  FreePool(Text);
  if (Image != nullptr) {
    Result.Found = true;
    Result.Image.assign(static_cast<uint8_t *>(Image), static_cast<uint8_t *>(Image) + Size);
    FreePool(Image);
  } else {
    // A failed lookup must hand back the caller's path byte for byte. Path.size() is a valid
    // length for Pool only because the path is expected to be the unchanged copy.
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(Pool), reinterpret_cast<uint8_t *>(Pool) + Path.size()), Path);
  }
  FreePool(Pool);
  return Result;
}

// ---- The loader check

// What llvm-readobj reads from an image's headers: machine, optional header magic, subsystem.
std::optional<QV_PE_HEADER_INFO> ReadobjHeaders(const std::string &File) {
  // The matches hold iterators into Output, so the text needs a name that outlives them. The Magic
  // pattern wants 0x right after the label, which skips a magic printed as letters.
  std::string Output = Shell("llvm-readobj-14 --file-headers " + File);
  std::smatch Machine, Magic, Subsystem;
  if (!std::regex_search(Output, Machine, std::regex(R"(Machine: \S+ \((0x[0-9A-Fa-f]+)\))")) ||
      !std::regex_search(Output, Magic, std::regex(R"(Magic: (0x[0-9A-Fa-f]+))")) ||
      !std::regex_search(Output, Subsystem, std::regex(R"(Subsystem: \S+ \((0x[0-9A-Fa-f]+)\))")))
    return std::nullopt;
  return QV_PE_HEADER_INFO{UINT16(std::stoul(Machine[1], nullptr, 16)), UINT16(std::stoul(Magic[1], nullptr, 16)),
                           UINT16(std::stoul(Subsystem[1], nullptr, 16))};
}

TEST(BootlibPeCheck, AgreesWithLlvmReadobjOnTheBuiltImages) {
  // Counts the images compared, so that missing or empty directories end in a skip and not in a
  // pass that tested nothing.
  size_t Checked = 0;
  for (const char *Dir : {QV_FW_DIR "/apps", QV_FW_DIR "/drivers"}) {
    if (!std::filesystem::exists(Dir)) continue;
    for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
      if (Entry.path().extension() != ".efi") continue;
      SCOPED_TRACE(Entry.path().string());
      std::optional<QV_PE_HEADER_INFO> Want = ReadobjHeaders(Entry.path().string());
      ASSERT_TRUE(Want.has_value());
      Bytes Image = ReadFile(Entry.path().string());
      QV_PE_HEADER_INFO Got{};
      ASSERT_EQ(ReadPeHeaderInfo(Image.data(), Image.size(), &Got), EFI_SUCCESS);
      EXPECT_EQ(Got.Machine, Want->Machine);
      EXPECT_EQ(Got.Magic, Want->Magic);
      EXPECT_EQ(Got.Subsystem, Want->Subsystem);
      // Compared in both directions: an image with subsystem 10 must be accepted and one with any
      // other subsystem, such as a driver's 11, refused.
      EXPECT_EQ(IsRemovableMediaLoader(Image.data(), Image.size()) == TRUE, Want->Subsystem == 10);
      ++Checked;
    }
  }
  if (Checked == 0) GTEST_SKIP() << "no firmware images (build the firmware tree)";
}

// A PE32+ header with the fields given, in 0x200 bytes.
Bytes PeImage(UINT16 Machine, UINT16 Magic, UINT16 Subsystem, UINT16 OptionalSize = 0xF0, UINT32 PeOffset = 0x80) {
  Bytes Image(0x200);
  // Writes little-endian and drops bytes that fall outside the image, so a bad PeOffset gives an
  // image without a usable header and not an overrun. With PeOffset 0x1F0 the signature and
  // Machine still fit, but OptionalSize would start at 0x204 and is dropped.
  auto Put = [&](size_t At, UINT32 Value, size_t Width) {
    for (size_t I = 0; I < Width && At + I < Image.size(); ++I)
      Image[At + I] = uint8_t(Value >> (8 * I));
  };
  Put(0, QV_PE_DOS_SIGNATURE, 2);
  Put(0x3C, PeOffset, 4);
  // The offsets are 32-bit sums. For PeOffset 0xFFFFFFF0 the signature and Machine fall outside
  // the image, while PeOffset + 20 wraps to 4 and Magic and Subsystem land at 8 and 76.
  Put(PeOffset, QV_PE_SIGNATURE, 4);
  Put(PeOffset + 4, Machine, 2);
  Put(PeOffset + 20, OptionalSize, 2);
  Put(PeOffset + 24, Magic, 2);
  // Subsystem is 68 bytes into the optional header for PE32 and PE32+ alike, here at 0x80 + 24 +
  // 68 = 0xDC. It takes bytes 68 and 69, so an OptionalSize of 68 ends just before it.
  Put(PeOffset + 24 + 68, Subsystem, 2);
  return Image;
}

TEST(BootlibPeCheck, OnlyAnX64OrEbcApplicationIsALoader) {
  struct Case {
    const char *Name;
    Bytes Image;
    bool Loader;
  } Cases[] = {
      {"x64 application", PeImage(0x8664, 0x20B, 10), true},
      {"EBC application", PeImage(0x0EBC, 0x20B, 10), true},
      {"x64 application, PE32 header", PeImage(0x8664, 0x10B, 10), true},
      {"x64 boot-service driver", PeImage(0x8664, 0x20B, 11), false},
      {"AArch64 application", PeImage(0xAA64, 0x20B, 10), false},
      {"optional header too short for Subsystem", PeImage(0x8664, 0x20B, 10, 68), false},
      {"unknown optional header magic", PeImage(0x8664, 0x107, 10), false},
      {"PE header past the end", PeImage(0x8664, 0x20B, 10, 0xF0, 0x1F0), false},
      {"PE header offset near 4 GiB", PeImage(0x8664, 0x20B, 10, 0xF0, 0xFFFFFFF0), false},
      {"DOS header only", PeImage(0x8664, 0x20B, 10), false},
  };
  // Acts on the last row, so "DOS header only" must stay last. The header offset at 0x3C ends
  // exactly at byte 64: it can still be read, but points to 0x80, past the end.
  Cases[std::size(Cases) - 1].Image.resize(64);
  for (const Case &Each : Cases)
    EXPECT_EQ(IsRemovableMediaLoader(Each.Image.data(), Each.Image.size()) == TRUE, Each.Loader) << Each.Name;
  Bytes NoMz = PeImage(0x8664, 0x20B, 10);
  // Everything else is as in the accepted x64 application, so the second signature byte alone
  // decides.
  NoMz[1] = 'X';
  EXPECT_FALSE(IsRemovableMediaLoader(NoMz.data(), NoMz.size()));
  QV_PE_HEADER_INFO Info{};
  EXPECT_EQ(ReadPeHeaderInfo(nullptr, 0, &Info), EFI_INVALID_PARAMETER);
}

// ---- The removable-media fallback on a stick of two FAT partitions

std::u16string gExcludedLabel;

// Compares whole strings. The callback gets nothing but the label, so the label to exclude is kept
// in a global, which SetUp clears because it outlives a test.
BOOLEAN EFIAPI IsExcluded(CHAR16 *Label) { return gExcludedLabel == Label ? TRUE : FALSE; }

// The path of the whole stick, with no partition or file, which is what makes the lookup search
// the volumes for a loader.
constexpr const char *kStickPath = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";

class BootlibRemovableMedia : public StorageDriversTest {
protected:
  void SetUp() override {
    StorageDriversTest::SetUp();
    struct stat Info;
    if (stat(kSampleApp, &Info) != 0 || stat(kSampleDriver, &Info) != 0)
      GTEST_SKIP() << "no firmware images (build the firmware tree)";
    gExcludedLabel.clear();
  }
  // An MBR stick: partition 1 (QVRECOVERY) and partition 2 (QVBOOT), each holding FirstLoader /
  // SecondLoader as \EFI\BOOT\BOOTX64.EFI.
  void MakeStick(const std::string &FirstLoader, const std::string &SecondLoader) {
    std::string Image = (Dir / "stick.img").string();
    // resize_file needs an existing file. 32 MiB is 65536 sectors: partition 1 takes 20480 from
    // 2048 (10240 KiB), and partition 2 the remaining 43008 from 22528 (21504 KiB). The Parts
    // table must agree with the sfdisk input.
    std::ofstream(Image).close();
    fs::resize_file(Image, 32u << 20);
    Expect(
        RunTool("printf 'label: dos\\nstart=2048, size=20480, type=e\\nstart=22528, type=e\\n' | sfdisk -q " + Image));
    const struct {
      const char *Label;
      uint64_t Start, KiB;
      const std::string &Loader;
    } Parts[] = {{"QVRECOVERY", 2048, 10240, FirstLoader}, {"QVBOOT", 22528, 21504, SecondLoader}};
    for (const auto &Part : Parts) {
      // mkfs.fat takes the offset in sectors and the size in KiB, whereas mcopy below wants the
      // offset after @@ in bytes: 2048 * 512 = 1048576 for partition 1.
      Expect(RunTool("mkfs.fat -F 16 -n " + std::string(Part.Label) + " --offset " + std::to_string(Part.Start) + " " +
                     Image + " " + std::to_string(Part.KiB)));
      fs::path Tree = Dir / Part.Label;
      WriteHostFile(Tree / "EFI" / "BOOT" / "BOOTX64.EFI", ReadHostFile(Part.Loader));
      Expect(RunTool("mcopy -s -i " + Image + "@@" + std::to_string(Part.Start * 512) + " '" + (Tree / "EFI").string() +
                     "' ::/"));
    }
    AddDisk(Image, false, kStickPath);
  }
  // Until this is called, the test runs without the service installed. To change the label
  // afterwards, assign gExcludedLabel: IsExcluded reads it on each call.
  void ExcludeLabel(const std::u16string &Label) {
    gExcludedLabel = Label;
    Install(nullptr, BOOT_ORDER_SERVICE_PROTOCOL::Guid, &Service);
  }
  // Partition is 1 or 2; entry 0 is filler. The text stops after "MBR," so that the signature,
  // start and size need not be known, and callers test it as a prefix with rfind(..., 0) == 0.
  static std::string LoaderOn(int Partition) {
    const char *Nodes[] = {"", "HD(1,MBR,", "HD(2,MBR,"};
    return std::string(kStickPath) + "/" + Nodes[Partition];
  }

  BOOT_ORDER_SERVICE_PROTOCOL Service{nullptr, IsExcluded};
};

TEST_F(BootlibRemovableMedia, TheStickBootsTheFirstLoaderOfAVolumeNotExcluded) {
  // Both partitions hold the same application, so it is the returned path that tells which one was
  // chosen.
  MakeStick(kSampleApp, kSampleApp);
  LOOKUP First = Lookup(PathBytes(kStickPath));
  ASSERT_TRUE(First.Found);
  EXPECT_EQ(First.Path.rfind(LoaderOn(1), 0), 0u) << First.Path;
  EXPECT_NE(First.Path.find("/\\EFI\\BOOT\\BOOTX64.EFI"), std::string::npos) << First.Path;
  EXPECT_EQ(First.Image, ReadHostFile(kSampleApp));

  ExcludeLabel(u"QVRECOVERY");
  LOOKUP Second = Lookup(PathBytes(kStickPath));
  ASSERT_TRUE(Second.Found);
  EXPECT_EQ(Second.Path.rfind(LoaderOn(2), 0), 0u) << Second.Path;

  // Only the exact label counts.
  gExcludedLabel = u"QVRECOVER";
  EXPECT_EQ(Lookup(PathBytes(kStickPath)).Path.rfind(LoaderOn(1), 0), 0u);
}

TEST_F(BootlibRemovableMedia, ALoaderThatIsNoApplicationIsPassedOver) {
  MakeStick(kSampleDriver, kSampleApp);
  LOOKUP Found = Lookup(PathBytes(kStickPath));
  ASSERT_TRUE(Found.Found);
  EXPECT_EQ(Found.Path.rfind(LoaderOn(2), 0), 0u) << Found.Path;
  EXPECT_EQ(Found.Image, ReadHostFile(kSampleApp));

  ExcludeLabel(u"QVBOOT");
  // Partition 2 is excluded and partition 1 holds a driver, so nothing is left: the search does
  // not fall back to a loader it passed over.
  EXPECT_FALSE(Lookup(PathBytes(kStickPath)).Found);
}

// A path that names its file is read as it is, the file whatever it holds.
TEST_F(BootlibRemovableMedia, AFilePathIsReadWithoutTheFallback) {
  MakeStick(kSampleDriver, kSampleApp);
  ASSERT_TRUE(Lookup(PathBytes(kStickPath)).Found); // the stick and its partitions are connected now
  // The partition's full path includes the disk signature, which the sfdisk input does not set, so
  // it is read from the handle and not written out here.
  for (EFI_HANDLE Handle : C->AllHandles()) {
    std::string Partition = PathText(Handle);
    if (Partition.rfind(LoaderOn(1), 0) != 0) continue;
    LOOKUP Direct = Lookup(PathBytes(Partition + "/\\EFI\\BOOT\\BOOTX64.EFI"));
    ASSERT_TRUE(Direct.Found);
    // The driver that the search passes over is returned here, because the path names it.
    EXPECT_EQ(Direct.Image, ReadHostFile(kSampleDriver));
    EXPECT_EQ(Direct.Path, Partition + "/\\EFI\\BOOT\\BOOTX64.EFI");
    EXPECT_FALSE(Lookup(PathBytes(Partition + "/\\EFI\\BOOT\\MISSING.EFI")).Found);
    // One match is enough; reaching FAIL below means that no handle had the partition's path,
    // which would otherwise pass unnoticed.
    return;
  }
  FAIL() << "no first partition";
}

// ---- A USB class path names whichever stick is plugged in.

class BootlibUsbClass : public DevicesFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    MachineDevices Machine = DefaultLaptopDevices();
    for (ControllerDescription &Controller : Machine.Controllers)
      for (DiskDescription &Disk : Controller.Disks)
        if (Disk.Kind == DiskKind::Usb) Disk.Image = QV_IMAGES_DIR "/usb.img";
    // The image has to be in the description before StartDevices. The partition and FAT drivers
    // start on top of the devices, and TearDown stops them in reverse.
    Devices.SetDevices(Machine);
    StartDevices();
    Partitions.Start(C->CreateComponentImage(Partitions.Name()), St);
    Fat.Start(C->CreateComponentImage(Fat.Name()), St);
  }
  void TearDown() override {
    Fat.Stop();
    Partitions.Stop();
    DevicesFixture::TearDown();
  }
  PartitionDriver Partitions;
  FatDriver Fat;
};

TEST_F(BootlibUsbClass, TheStickOfTheClassBootsItsLoader) {
  if (!std::filesystem::exists(QV_IMAGES_DIR "/usb.img")) GTEST_SKIP() << "build the disk_images target";
  LOOKUP Found = Lookup(PathBytes("UsbClass(0xFFFF,0xFFFF,0x8,0x6,0x50)"));
  ASSERT_TRUE(Found.Found);
  // The result names the stick by its hardware path and partition; the class node is no longer in
  // it. 0xFFFF in the class path stands for any vendor or product.
  EXPECT_EQ(Found.Path.rfind(std::string(kUsbPath) + "/HD(1,MBR,0x51D5B000,", 0), 0u) << Found.Path;
  EXPECT_EQ(Found.Image, ReadHostFile(kSampleApp));
  // Another vendor's class path names no device here.
  EXPECT_FALSE(Lookup(PathBytes("UsbClass(0x1234,0xFFFF,0x8,0x6,0x50)")).Found);
  // Vendor, product, subclass and protocol are left open here, so class 0x3 alone rules the stick
  // out.
  EXPECT_FALSE(Lookup(PathBytes("UsbClass(0xFFFF,0xFFFF,0x3,0xFF,0xFF)")).Found);
  // A WWID path names one stick, by its serial number too.
  LOOKUP ByWwid = Lookup(PathBytes("UsbWwid(0x781,0x5583,0x0,\"QVUSB0001\")"));
  ASSERT_TRUE(ByWwid.Found);
  EXPECT_EQ(ByWwid.Path, Found.Path);
  EXPECT_FALSE(Lookup(PathBytes("UsbWwid(0x781,0x5583,0x0,\"QVUSB0002\")")).Found);
  // A serial number that is only the beginning of the real one must not match.
  EXPECT_FALSE(Lookup(PathBytes("UsbWwid(0x781,0x5583,0x0,\"QVUSB000\")")).Found);
}

// ---- A firmware file named by its memory-mapped volume

constexpr EFI_GUID kLoaderFile = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x99}};

class BootlibFirmwareFile : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The kit is bound to this test's core before the volume starts, and TearDown resets it to
    // null before that core goes away.
    KitInitialize(C->CoreImageHandle(), St);
    FvFileConfig File;
    File.Name = kLoaderFile;
    // Five bytes that are no complete PE image: finding them shows that a file named by its path
    // is returned without the loader check.
    File.Sections = {{EFI_SECTION_PE32, "", {'M', 'Z', 1, 2, 3}, u"", 0}};
    FirmwareVolumeConfig Config;
    Config.Files = {File};
    Volume = std::make_unique<FirmwareVolume>(Config);
    Volume->Start(C->CreateComponentImage("FirmwareVolume"), St);
  }
  void TearDown() override {
    Volume->Stop();
    KitInitialize(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  // MemoryMapped(...)/FvFile(File).
  static Bytes MemoryMappedPath(const EFI_GUID &File) {
    // Length 24 is the 4-byte header, a 4-byte memory type and two 8-byte addresses, start and
    // end, appended low byte first.
    Bytes Path = {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, 0, 0x0B, 0, 0, 0};
    for (UINT64 Address : {0xFFC00000ull, 0xFFFFFFFFull})
      for (int Shift = 0; Shift < 64; Shift += 8)
        Path.push_back(uint8_t(Address >> Shift));
    // Length 20 is the 4-byte header and the 16-byte GUID, copied as it lies in memory. The last
    // four bytes added are the end node, without which the path has no end.
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0});
    const auto *Name = reinterpret_cast<const uint8_t *>(&File);
    Path.insert(Path.end(), Name, Name + sizeof(EFI_GUID));
    Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
    return Path;
  }
  std::unique_ptr<FirmwareVolume> Volume;
};

TEST_F(BootlibFirmwareFile, TheVolumeHoldingTheFileCompletesThePath) {
  LOOKUP Found = Lookup(MemoryMappedPath(kLoaderFile));
  ASSERT_TRUE(Found.Found);
  EXPECT_EQ(Found.Image, (Bytes{'M', 'Z', 1, 2, 3}));
  // The memory-mapped node has been replaced by the volume's own name, while the file node stays.
  EXPECT_EQ(Found.Path, "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(11111111-2222-3333-4444-555555555599)");
  EXPECT_EQ(Lookup(Volume->FilePath(kLoaderFile)).Image, (Bytes{'M', 'Z', 1, 2, 3}));

  EFI_GUID Missing = kLoaderFile;
  Missing.Data1 = 0x99999999;
  EXPECT_FALSE(Lookup(MemoryMappedPath(Missing)).Found);
}

} // namespace
} // namespace qv::host::test
