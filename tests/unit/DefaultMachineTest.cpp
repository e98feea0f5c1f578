// The default laptop's disk images, judged by the tools that read such disks (sgdisk, sfdisk,
// fsck.fat, mtools, ntfs-3g), and the scenario keys that put images into the laptop's drives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "devices/DiskMedium.h"
#include "devices/MachineDevicesComponent.h"
#include "qvsim/DefaultScenario.h"
#include "qvsim/MachineComponents.h"
#include "qvsim/ScenarioParser.h"

namespace qv::host::qvsim {
namespace {

namespace fs = std::filesystem;

// Status is the exit code the shell reports, or -1 when the pipe could not be opened or the
// command did not exit normally. Output holds stdout and stderr together in the order they reached
// the pipe.
struct ToolResult {
  int Status;
  std::string Output;
};

// The command goes through the shell, so the leading assignment sets the mtools variable for that
// one process only. Redirecting stderr puts a tool's complaints in the failure message, and also
// makes unexpected warnings break tests that compare Output exactly.
ToolResult RunTool(const std::string &Command) {
  std::string Full = "MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  if (Pipe == nullptr) return {-1, "popen failed"};
  std::string Output;
  char Chunk[4096];
  size_t Got;
  // Reads until end of file before pclose, so a talkative tool is not stopped by a full or closed
  // pipe. Append takes the length because a chunk has no terminating zero.
  while ((Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0)
    Output.append(Chunk, Got);
  int Status = pclose(Pipe);
  // pclose gives a wait status, not an exit code. WEXITSTATUS has a meaning only after WIFEXITED,
  // so a tool killed by a signal becomes -1 and cannot pass as 0.
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadBytes(const fs::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

const fs::path kImages = QV_IMAGES_DIR;
const fs::path kLoader = fs::path(QV_FW_DIR) / "apps/SampleApp.efi";
// The SSD's system partition carries this loader under both its names; the USB stick carries
// kLoader, the default argument of ExpectLoader.
const fs::path kOsLoader = fs::path(QV_FW_DIR) / "apps/QvTestLoader.efi";

// Fixture for tests that read the built images. The images themselves are only inputs: partitions,
// extracted files and rebuilt images go to Work, which is made and removed for each test.
class DefaultImages : public testing::Test {
protected:
  void SetUp() override {
    // The fatal assertion leaves SetUp, and gtest then skips the test body, so a missing image
    // gives one clear message instead of a string of tool errors.
    for (const char *Name : {"ssd.img", "usb.img", "nvme.img"})
      ASSERT_TRUE(fs::exists(kImages / Name)) << kImages / Name << ": build the disk_images target";
    // The process id keeps test processes running at the same time out of each other's directory.
    Work = fs::temp_directory_path() / ("qv-default-machine-" + std::to_string(getpid()));
    fs::create_directories(Work);
  }
  // gtest calls this even after SetUp failed. Work is then still an empty path, and there is
  // nothing to remove.
  void TearDown() override { fs::remove_all(Work); }

  // Sectors [Start, Start + Count) of Image as a file of their own, the way a tool sees one partition.
  fs::path CopyOut(const std::string &Image, uint64_t Start, uint64_t Count, const std::string &Name) {
    fs::path Out = Work / Name;
    // With bs=512, skip and count are in sectors, the unit of the partition tables. Start 2048 and
    // Count 131072 copy 64 MiB beginning at 1 MiB.
    ToolResult Copied = RunTool("dd if=" + (kImages / Image).string() + " of=" + Out.string() + " bs=512 skip=" +
                                std::to_string(Start) + " count=" + std::to_string(Count) + " status=none");
    // EXPECT, not ASSERT, because gtest's fatal assertions can only return from a function without
    // a result.
    EXPECT_EQ(Copied.Status, 0) << Copied.Output;
    return Out;
  }

  // Copies a file out of a FAT volume with mtools and compares it with the loader it was made from.
  void ExpectLoader(const std::string &Volume, const std::string &Path, const fs::path &Loader = kLoader) {
    fs::path Out = Work / "loader.efi";
    // The -n option overwrites without asking. A test may call this twice, and both calls write
    // the same loader.efi.
    ToolResult Copied = RunTool("mcopy -n -i " + Volume + " '::" + Path + "' " + Out.string());
    ASSERT_EQ(Copied.Status, 0) << Path << ": " << Copied.Output;
    // Comparing to a bool keeps gtest from printing two whole binaries when they differ.
    EXPECT_EQ(ReadBytes(Out) == ReadBytes(Loader), true) << Path << " is not " << Loader;
  }

  fs::path Work;
};

// One GPT entry in the spelling sgdisk prints. First and Last are both inside the partition, so
// its length is Last - First + 1: the system partition has 133119 - 2048 + 1 = 131072 sectors.
struct GptPartition {
  int Number;
  const char *Type;
  const char *Unique;
  const char *Name;
  uint64_t First;
  uint64_t Last;
  const char *Attributes;
};

// The entries follow each other without gaps, each First being the previous Last + 1. The tests
// below that cut out a partition repeat these ranges as start and count, so a change of layout
// must be made in both places.
const GptPartition kSsdPartitions[] = {
    {1, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "51D5D000-0000-4000-8000-000000000001", "EFI system partition", 2048,
     133119, "0000000000000000"},
    {2, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "51D5D000-0000-4000-8000-000000000002", "Microsoft reserved partition",
     133120, 165887, "0000000000000000"},
    {3, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "51D5D000-0000-4000-8000-000000000003", "Basic data partition", 165888,
     227327, "0000000000000000"},
    // Required by the platform, and no drive letter: how Windows marks its recovery partition.
    {4, "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "51D5D000-0000-4000-8000-000000000004", "Recovery", 227328, 260095,
     "8000000000000001"},
};

void ExpectGptPartition(const std::string &Image, const GptPartition &Want) {
  ToolResult Info = RunTool("sgdisk -i " + std::to_string(Want.Number) + " " + (kImages / Image).string());
  ASSERT_EQ(Info.Status, 0) << Info.Output;
  // The blank after each sector number ends the match there; without it, 2048 would also be found
  // in 20480.
  const std::string Lines[] = {
      "Partition GUID code: " + std::string(Want.Type),    "Partition unique GUID: " + std::string(Want.Unique),
      "First sector: " + std::to_string(Want.First) + " ", "Last sector: " + std::to_string(Want.Last) + " ",
      "Attribute flags: " + std::string(Want.Attributes),  "Partition name: '" + std::string(Want.Name) + "'",
  };
  // Each line is looked up on its own, so one run reports all the fields that differ, with the
  // full sgdisk output.
  for (const std::string &Line : Lines)
    EXPECT_NE(Info.Output.find(Line), std::string::npos) << Image << " #" << Want.Number << ": no '" << Line << "' in\n"
                                                         << Info.Output;
}

TEST_F(DefaultImages, SsdHasTheWindowsPartitionsAndAValidGpt) {
  std::string Ssd = (kImages / "ssd.img").string();
  // The verdict is taken from sgdisk's text; its exit status is not looked at.
  ToolResult Verify = RunTool("sgdisk -v " + Ssd);
  EXPECT_NE(Verify.Output.find("No problems found"), std::string::npos) << Verify.Output;
  ToolResult Table = RunTool("sgdisk -p " + Ssd);
  EXPECT_NE(Table.Output.find("Disk identifier (GUID): 51D5D000-0000-4000-8000-000000000000"), std::string::npos)
      << Table.Output;
  EXPECT_NE(Table.Output.find("262144 sectors"), std::string::npos) << Table.Output;
  // sgdisk prints a type code only for an entry in use, so the missing line shows that number 5 is
  // free.
  EXPECT_EQ(RunTool("sgdisk -i 5 " + Ssd).Output.find("Partition GUID code"), std::string::npos) << "a fifth partition";
  for (const GptPartition &Want : kSsdPartitions)
    ExpectGptPartition("ssd.img", Want);
}

TEST_F(DefaultImages, SsdEspHoldsTheOsLoaderUnderBothNames) {
  fs::path Esp = CopyOut("ssd.img", 2048, 131072, "esp.part");
  ToolResult Fsck = RunTool("fsck.fat -n " + Esp.string());
  EXPECT_EQ(Fsck.Status, 0) << Fsck.Output;
  ToolResult Listing = RunTool("mdir -/ -b -i " + Esp.string() + " ::/");
  // The whole listing is compared, so an extra file, a missing one or another directory order
  // fails.
  EXPECT_EQ(Listing.Output, "::/EFI/\n::/EFI/Microsoft/\n::/EFI/BOOT/\n::/EFI/Microsoft/Boot/\n"
                            "::/EFI/Microsoft/Boot/bootmgfw.efi\n::/EFI/BOOT/BOOTX64.EFI\n");
  ToolResult Info = RunTool("minfo -i " + Esp.string() + " ::");
  EXPECT_NE(Info.Output.find("serial number: 51D5E5F1"), std::string::npos) << Info.Output;
  // The type field of a FAT boot sector is eight characters wide, hence the three blanks after
  // FAT32.
  EXPECT_NE(Info.Output.find("disk type=\"FAT32   \""), std::string::npos) << Info.Output;
  ExpectLoader(Esp.string(), "/EFI/Microsoft/Boot/bootmgfw.efi", kOsLoader);
  ExpectLoader(Esp.string(), "/EFI/BOOT/BOOTX64.EFI", kOsLoader);
}

TEST_F(DefaultImages, SsdDataAndRecoveryAreNtfs) {
  struct NtfsCase {
    uint64_t First, Count;
    const char *Label;
  };
  // These are entries 3 and 4 of kSsdPartitions as start and count: 227327 - 165888 + 1 = 61440
  // and 260095 - 227328 + 1 = 32768. Both go to ntfs.part; dd truncates its output, so the shorter
  // second copy keeps no tail of the first.
  for (const NtfsCase &Case : {NtfsCase{165888, 61440, "Windows"}, NtfsCase{227328, 32768, "Recovery"}}) {
    fs::path Part = CopyOut("ssd.img", Case.First, Case.Count, "ntfs.part");
    ToolResult Label = RunTool("ntfslabel " + Part.string());
    EXPECT_EQ(Label.Status, 0) << Label.Output;
    EXPECT_EQ(Label.Output, std::string(Case.Label) + "\n");
  }
}

TEST_F(DefaultImages, UsbStickIsAnMbrFatDiskWithTheFallbackLoader) {
  ToolResult Table = RunTool("sfdisk -d " + (kImages / "usb.img").string());
  EXPECT_NE(Table.Output.find("label: dos"), std::string::npos) << Table.Output;
  EXPECT_NE(Table.Output.find("label-id: 0x51d5b000"), std::string::npos) << Table.Output;
  // The blanks are sfdisk's column padding and part of the match. Type e is FAT16 with LBA
  // addressing. The partition ends at sector 2048 + 63488 = 65536, which is 32 MiB.
  EXPECT_NE(Table.Output.find("start=        2048, size=       63488, type=e, bootable"), std::string::npos)
      << Table.Output;
  fs::path Part = CopyOut("usb.img", 2048, 63488, "usb.part");
  ToolResult Fsck = RunTool("fsck.fat -n " + Part.string());
  EXPECT_EQ(Fsck.Status, 0) << Fsck.Output;
  ToolResult Listing = RunTool("mdir -/ -b -i " + Part.string() + " ::/");
  EXPECT_EQ(Listing.Output, "::/EFI/\n::/EFI/BOOT/\n::/EFI/BOOT/BOOTX64.EFI\n");
  ExpectLoader(Part.string(), "/EFI/BOOT/BOOTX64.EFI");
}

TEST_F(DefaultImages, NvmeHasOneEmptyDataPartition) {
  std::string Nvme = (kImages / "nvme.img").string();
  ToolResult Verify = RunTool("sgdisk -v " + Nvme);
  EXPECT_NE(Verify.Output.find("No problems found"), std::string::npos) << Verify.Output;
  ExpectGptPartition("nvme.img", {1, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "51D5E000-0000-4000-8000-000000000001",
                                  "Basic data partition", 2048, 32734, "0000000000000000"});
  EXPECT_EQ(RunTool("sgdisk -i 2 " + Nvme).Output.find("Partition GUID code"), std::string::npos);
}

// Device paths and file times in tests and logs stay put only if a rebuild makes the same bytes.
TEST_F(DefaultImages, RebuildingGivesTheSameBytes) {
  ToolResult Made =
      RunTool(std::string(QV_SOURCE_DIR) + "/scripts/make-images.sh " + (Work / "again").string() + " " + QV_FW_DIR);
  // Fatal, because comparing makes no sense unless the script has written its images.
  ASSERT_EQ(Made.Status, 0) << Made.Output;
  for (const char *Name : {"ssd.img", "usb.img", "nvme.img"}) {
    ToolResult Same = RunTool("cmp " + (kImages / Name).string() + " " + (Work / "again" / Name).string());
    EXPECT_EQ(Same.Status, 0) << Name << ": " << Same.Output;
  }
}

// A text that does not parse fails the test here with the parser's message, and the caller gets an
// empty Scenario instead of an exception from the optional.
Scenario Parse(const std::string &Text, const std::string &File) {
  std::string Error;
  auto Parsed = ParseScenario(Text, File, Error);
  EXPECT_TRUE(Parsed.has_value()) << Error;
  return Parsed.value_or(Scenario{});
}

const char kLaptop[] = "[machine]\nname = \"m\"\ndevices = \"laptop\"\n";

TEST(MachineDisks, ImagePathsResolveAgainstTheScenarioOrTheBuiltImages) {
  Scenario S = Parse(std::string(kLaptop) + "[[machine.disks]]\nslot = \"ssd\"\nimage = \"disks/win.img\"\n"
                                            "[[machine.disks]]\nslot = \"nvme\"\nimage = \"${images}/nvme.img\"\n"
                                            "[[machine.disks]]\nslot = \"usb\"\nimage = \"/abs/stick.img\"\n"
                                            "[[machine.disks]]\nslot = \"optical\"\nimage = \"\"\n",
                     "/qa/cases/t.toml");
  // Fatal, because the loop below uses the same index for Want, which has four entries in the
  // order of the text.
  ASSERT_EQ(S.Disks.size(), 4u);
  const std::pair<DiskSlot, std::string> Want[] = {{DiskSlot::Ssd, "/qa/cases/disks/win.img"},
                                                   {DiskSlot::Nvme, (kImages / "nvme.img").string()},
                                                   {DiskSlot::Usb, "/abs/stick.img"},
                                                   {DiskSlot::Optical, ""}};
  for (size_t I = 0; I < S.Disks.size(); ++I) {
    EXPECT_EQ(S.Disks[I].Slot, Want[I].first) << I;
    EXPECT_EQ(S.Disks[I].Image, Want[I].second) << I;
  }
  // The inline list form gives the same result as the table form, and the path is normalized:
  // a/b/../s.img becomes a/s.img.
  EXPECT_EQ(
      Parse(std::string(kLaptop) + "disks = [{ slot = \"usb\", image = \"../s.img\" }]\n", "a/b/t.toml").Disks[0].Image,
      "a/s.img");
}

// Entries is appended to kLaptop, Line is the line the error must name in the joined text, and
// Message is a part of the error. Disk numbers in messages start at 1.
struct DiskCase {
  const char *Entries;
  uint32_t Line;
  const char *Message;
};

const DiskCase kBadDisks[] = {
    {"[[machine.disks]]\nslot = \"floppy\"\nimage = \"\"\n", 5, "machine.disks[1].slot: 'floppy' is not a drive"},
    {"[[machine.disks]]\nimage = \"x.img\"\n", 4, "machine.disks[1].slot: missing"},
    {"[[machine.disks]]\nslot = \"usb\"\n", 4, "machine.disks[1].image: missing"},
    {"[[machine.disks]]\nslot = \"usb\"\nimage = \"a\"\n[[machine.disks]]\nslot = \"usb\"\nimage = \"b\"\n", 8,
     "machine.disks[2].slot: a second disk"},
    {"[[machine.disks]]\nslot = \"usb\"\nimage = \"a\"\nmedia = \"b\"\n", 7, "machine.disks[1].media: unknown key"},
    {"disks = { slot = \"usb\" }\n", 4, "machine.disks: expected a list of tables"},
};

TEST(MachineDisks, BadEntriesNameFileLineAndKey) {
  for (const DiskCase &Case : kBadDisks) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(std::string(kLaptop) + Case.Entries, "t.toml", Error)) << Case.Entries;
    // rfind with position 0 looks only at the start, so the error has to begin with file and line.
    EXPECT_EQ(Error.rfind("t.toml:" + std::to_string(Case.Line) + ": ", 0), 0u) << Case.Entries << "-> " << Error;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.Entries << "-> " << Error;
  }
  std::string Error;
  EXPECT_FALSE(ParseScenario("[machine]\nname = \"m\"\ndisks = []\n", "t.toml", Error));
  EXPECT_NE(Error.find("t.toml:3: machine.disks: unknown key on a machine without drives"), std::string::npos) << Error;
}

// The built-in machine boots the built images: its drives are the ones the images were made for.
TEST(MachineDisks, DefaultMachinePutsTheBuiltImagesInItsDrives) {
  Scenario S = Parse(kDefaultScenarioText, kDefaultScenarioName);
  MachineComponents Components(S, "");
  // The devices component has to be first in the list. The cast gives null for another type, which
  // the next line turns into a failure.
  auto *Devices = dynamic_cast<MachineDevicesComponent *>(Components.List().at(0));
  ASSERT_NE(Devices, nullptr);
  struct Drive {
    DiskKind Kind;
    const char *Image; // empty: no media
  };
  const Drive Want[] = {
      {DiskKind::Ata, "ssd.img"}, {DiskKind::Atapi, ""}, {DiskKind::Nvme, "nvme.img"}, {DiskKind::Usb, "usb.img"}};
  size_t Seen = 0;
  for (const ControllerDescription &Controller : Devices->Devices().Controllers) {
    for (const DiskDescription &Disk : Controller.Disks) {
      for (const Drive &Expected : Want) {
        if (Expected.Kind != Disk.Kind) continue;
        ++Seen;
        std::string Image = *Expected.Image ? (kImages / Expected.Image).string() : "";
        EXPECT_EQ(Disk.Image, Image);
        EXPECT_EQ(Disk.Present, !Image.empty()) << Disk.Model;
        if (Image.empty()) continue;
        // The preset's blank disk is the image's size, so swapping one for the other keeps the drive.
        std::string Error;
        // The medium is opened from the description itself, so the size check compares the real
        // file with what the drive claims.
        auto Medium = OpenDiskMedium(Disk, "", "test", Error);
        ASSERT_NE(Medium, nullptr) << Image << ": " << Error;
        EXPECT_EQ(Medium->BlockCount() * Disk.BlockSize, Disk.SizeBytes) << Image;
      }
    }
  }
  // Drives that matched no entry are not counted, and the loop alone would pass on an empty
  // machine. The total shows that the expected number of drives was really checked.
  EXPECT_EQ(Seen, std::size(Want));
}

} // namespace
} // namespace qv::host::qvsim
