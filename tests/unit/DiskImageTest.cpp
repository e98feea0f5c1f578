// The copy-on-write disk over a base image made by sgdisk: writes land only in the overlay, survive a
// reopen, and a damaged overlay is refused without touching anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "HostFiles.h"
#include "storage/DiskImage.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Shell;
using test::WriteFile;

std::string Sha256(const std::string &Path) { return Shell("sha256sum < " + Path); }

// Byte Index holds Seed + 7 * Index modulo 256, so Seed 1 gives 1, 8, 15 and so on. Two different
// seeds differ at every index, which tells a test which of its writes a block came from.
std::vector<uint8_t> Pattern(uint8_t Seed, size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index)
    Bytes[Index] = uint8_t(Seed + Index * 7);
  return Bytes;
}

class DiskImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's directory.
    Dir = fs::path(QV_BUILD_DIR) / "tmp" / ("DiskImageTest." + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Base = Path("base.img");
    // The file must have its full size before sgdisk runs, because the backup GPT goes at the end
    // of the disk. 4 MiB is 8192 sectors of 512 bytes.
    Shell("truncate -s 4M " + Base);
    Shell("sgdisk -n 1:2048:+1M -c 1:first -n 2:0:0 -c 2:second " + Base);
    // Hashed after partitioning, so this is the reference state that the tests compare the base
    // with once they have written through the overlay.
    BaseHash = Sha256(Base);
    // Just a name: the directory is not created here, so a test can check when the disk itself
    // creates it.
    State = Path("state");
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Path(const std::string &Name) const { return (Dir / Name).string(); }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed open
  // therefore comes back as null, and the caller has to stop on it with its own ASSERT_TRUE.
  std::unique_ptr<DiskImage> OpenDisk(const std::string &StateDir) {
    std::string Error;
    auto Disk = DiskImage::Open({Base, StateDir, "disk0", 512}, Error);
    EXPECT_TRUE(Disk) << Error;
    return Disk;
  }

  std::vector<uint8_t> ReadBlocks(DiskImage &Disk, uint64_t Lba, uint32_t Blocks) {
    std::vector<uint8_t> Out(size_t(Blocks) * Disk.BlockSize());
    EXPECT_EQ(Disk.Read(Lba, Blocks, Out.data()), EFI_SUCCESS) << Disk.LastError();
    return Out;
  }

  // Reads the host file directly and not through DiskImage, which makes it an independent source
  // of expected bytes. BaseBlocks(99, 5) covers bytes 50688 to 53247. The run must lie inside the
  // file, as the iterators are not checked.
  std::vector<uint8_t> BaseBlocks(uint64_t Lba, uint32_t Blocks) {
    const std::vector<uint8_t> Bytes = ReadFile(Base);
    return {Bytes.begin() + Lba * 512, Bytes.begin() + (Lba + Blocks) * 512};
  }

  fs::path Dir;
  std::string Base, BaseHash, State;
};

TEST_F(DiskImageTest, WritesLandInOverlayAndPersist) {
  const std::vector<uint8_t> Written = Pattern(1, 3 * 512);
  {
    auto Disk = OpenDisk(State);
    ASSERT_TRUE(Disk);
    EXPECT_EQ(Disk->BlockCount(), 8192u);
    // Nothing is created until the first write.
    EXPECT_FALSE(fs::exists(State));
    ASSERT_EQ(Disk->Write(100, 3, Written.data()), EFI_SUCCESS) << Disk->LastError();
    EXPECT_EQ(Disk->Flush(), EFI_SUCCESS);
    // A read across the written run merges base blocks around it.
    std::vector<uint8_t> Expected = BaseBlocks(99, 5);
    // Expected starts at LBA 99, so byte 512 is LBA 100. The three written blocks replace the
    // middle, and blocks 99 and 103 keep their base contents.
    std::copy(Written.begin(), Written.end(), Expected.begin() + 512);
    EXPECT_EQ(ReadBlocks(*Disk, 99, 5), Expected);
  }
  // The disk went out of scope above, so the hash also covers whatever closing it does.
  EXPECT_EQ(Sha256(Base), BaseHash);

  // A later run on the same state directory sees the writes, and can rewrite and extend them.
  const std::vector<uint8_t> Rewritten = Pattern(9, 2 * 512);
  {
    auto Disk = OpenDisk(State);
    ASSERT_TRUE(Disk);
    EXPECT_EQ(Disk->OverlaidBlocks(), 3u);
    EXPECT_EQ(ReadBlocks(*Disk, 100, 3), Written);
    // Block 102 is already in the overlay and 103 is new, so the count goes from 3 to 4 and not to
    // 5. There is no Flush here: the next open has to find the data without one.
    ASSERT_EQ(Disk->Write(102, 2, Rewritten.data()), EFI_SUCCESS);
    EXPECT_EQ(Disk->OverlaidBlocks(), 4u);
  }
  auto Disk = OpenDisk(State);
  ASSERT_TRUE(Disk);
  // Blocks 100 and 101 come from the first run, 102 and 103 from the second.
  std::vector<uint8_t> Expected(Written.begin(), Written.begin() + 2 * 512);
  Expected.insert(Expected.end(), Rewritten.begin(), Rewritten.end());
  EXPECT_EQ(ReadBlocks(*Disk, 100, 4), Expected);
  EXPECT_EQ(Sha256(Base), BaseHash);
}

TEST_F(DiskImageTest, PartitionReadersSeeOverlaidTable) {
  auto Disk = OpenDisk(State);
  ASSERT_TRUE(Disk);
  ASSERT_EQ(ReadPartitions(Disk->Device()).Partitions.size(), 2u);
  // Wiping the primary header in the overlay leaves the backup; the base still has both.
  const std::vector<uint8_t> Zero(512, 0);
  ASSERT_EQ(Disk->Write(1, 1, Zero.data()), EFI_SUCCESS);
  const PartitionScan Scan = ReadPartitions(Disk->Device());
  EXPECT_FALSE(Scan.PrimaryGptValid);
  EXPECT_EQ(Scan.Partitions.size(), 2u);
  // sgdisk opens the base file itself, while the disk is still open, and so sees the header that
  // the overlay hides.
  EXPECT_NE(Shell("sgdisk -v " + Base).find("No problems found"), std::string::npos);
}

TEST_F(DiskImageTest, InMemoryModeWritesNothing) {
  const std::vector<uint8_t> Written = Pattern(3, 512);
  {
    auto Disk = OpenDisk("");
    ASSERT_TRUE(Disk);
    ASSERT_EQ(Disk->Write(5, 1, Written.data()), EFI_SUCCESS);
    // Writing the same block again must reuse its overlay slot, hence the count of 1 below.
    ASSERT_EQ(Disk->Write(5, 1, Written.data()), EFI_SUCCESS);
    EXPECT_EQ(ReadBlocks(*Disk, 5, 1), Written);
    EXPECT_EQ(Disk->OverlaidBlocks(), 1u);
  }
  // A second disk shares nothing with the first, so block 5 shows the base again.
  auto Disk = OpenDisk("");
  ASSERT_TRUE(Disk);
  EXPECT_EQ(ReadBlocks(*Disk, 5, 1), BaseBlocks(5, 1));
  EXPECT_EQ(Sha256(Base), BaseHash);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1); // base.img alone
}

TEST_F(DiskImageTest, CorruptOverlayIsRefusedAndLeftAlone) {
  {
    auto Disk = OpenDisk(State);
    ASSERT_TRUE(Disk);
    const std::vector<uint8_t> Written = Pattern(5, 2 * 512);
    ASSERT_EQ(Disk->Write(10, 2, Written.data()), EFI_SUCCESS);
  }
  const std::string Map = State + "/disk0.base.img.cowmap", Data = State + "/disk0.base.img.cow";
  const std::vector<uint8_t> GoodMap = ReadFile(Map), GoodData = ReadFile(Data);
  // The map is a 32-byte header and one 12-byte record per block, here 32 + 24 = 56 bytes. The
  // cases below rely on this: records start at bytes 32 and 44, and cutting 5 bytes leaves 7 of
  // the last record's 12.
  ASSERT_EQ(GoodMap.size(), 32u + 2 * 12u);
  struct CASE {
    const char *Name;
    std::function<void(std::vector<uint8_t> &Map, std::vector<uint8_t> &Data)> Damage;
    // A fragment that the error text must contain, so a refusal for some other cause fails the
    // case.
    const char *Reason;
  };
  const CASE Cases[] = {
      {"record LBA altered", [](auto &M, auto &) { M[32] ^= 1; }, "bad CRC"},
      {"records swapped", [](auto &M, auto &) { std::swap_ranges(M.begin() + 32, M.begin() + 44, M.begin() + 44); },
       "bad CRC"},
      {"torn last record", [](auto &M, auto &) { M.resize(M.size() - 5); }, "torn"},
      {"bad magic", [](auto &M, auto &) { M[0] = 'X'; }, "no valid header"},
      {"header altered", [](auto &M, auto &) { M[12] ^= 1; }, "bad CRC"},
      {"data shorter than the map", [](auto &, auto &D) { D.resize(512); }, "shorter"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case damages fresh copies, so faults do not add up from one case to the next.
    std::vector<uint8_t> BadMap = GoodMap, BadData = GoodData;
    Case.Damage(BadMap, BadData);
    WriteFile(Map, BadMap);
    WriteFile(Data, BadData);
    std::string Error;
    EXPECT_FALSE(DiskImage::Open({Base, State, "disk0", 512}, Error));
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
    // Both files must still hold the damaged bytes: a refused open may not repair, truncate or
    // recreate them.
    EXPECT_EQ(ReadFile(Map), BadMap);
    EXPECT_EQ(ReadFile(Data), BadData);
  }
  // The overlay made with 512-byte blocks does not fit a 4096-byte view of the same base.
  WriteFile(Map, GoodMap);
  // With the good pair back in place, the block size is the one thing left that can cause the
  // refusal.
  WriteFile(Data, GoodData);
  std::string Error;
  EXPECT_FALSE(DiskImage::Open({Base, State, "disk0", 4096}, Error));
  EXPECT_NE(Error.find("another base image size or block size"), std::string::npos) << Error;
  EXPECT_EQ(Sha256(Base), BaseHash);
}

TEST_F(DiskImageTest, BadBaseOrRangeIsReported) {
  WriteFile(Path("tiny.img"), std::vector<uint8_t>(511));
  WriteFile(Path("odd.img"), std::vector<uint8_t>(10 * 512 + 100));
  struct CASE {
    const char *Name;
    std::string Base;
    uint32_t BlockSize;
    const char *Reason;
  };
  const CASE Cases[] = {
      {"missing", Path("missing.img"), 512, "cannot open base image"},
      {"directory", Dir.string(), 512, "not a readable regular file"},
      {"smaller than a block", Path("tiny.img"), 512, "smaller than one block"},
      {"block size not a power of two", Base, 1000, "block size"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::string Error;
    EXPECT_FALSE(DiskImage::Open({Case.Base, State, "disk0", Case.BlockSize}, Error));
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
  }

  std::string Error;
  auto Odd = DiskImage::Open({Path("odd.img"), "", "disk0", 512}, Error);
  ASSERT_TRUE(Odd) << Error;
  EXPECT_EQ(Odd->BlockCount(), 10u); // the 100-byte tail is not a block
  std::vector<uint8_t> Buffer(2 * 512);
  // The image has blocks 0 to 9. This read starts inside but would end at block 11.
  EXPECT_EQ(Odd->Read(9, 2, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Odd->Write(10, 1, Buffer.data()), EFI_INVALID_PARAMETER);
  // UINT64_MAX + 2 wraps round to 1, so a range check that adds before it compares would let this
  // through.
  EXPECT_EQ(Odd->Read(UINT64_MAX, 2, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Odd->Read(0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Odd->Read(9, 1, Buffer.data()), EFI_SUCCESS);
}

TEST_F(DiskImageTest, MediaChangeSwitchesBaseAndKeepsEachOverlay) {
  const std::string Other = Path("other.img");
  WriteFile(Other, Pattern(42, 64 * 512));
  auto Disk = OpenDisk(State);
  ASSERT_TRUE(Disk);
  const uint32_t FirstId = Disk->MediaId();
  const std::vector<uint8_t> OnFirst = Pattern(7, 512), OnSecond = Pattern(8, 512);
  // The same LBA is written on both media with different patterns, so a mix-up of the two overlays
  // would show.
  ASSERT_EQ(Disk->Write(3, 1, OnFirst.data()), EFI_SUCCESS);

  std::string Error;
  ASSERT_TRUE(Disk->ChangeMedia(Other, Error)) << Error;
  EXPECT_NE(Disk->MediaId(), FirstId);
  EXPECT_EQ(Disk->BlockCount(), 64u);
  EXPECT_EQ(ReadBlocks(*Disk, 0, 1), Pattern(42, 512));
  ASSERT_EQ(Disk->Write(3, 1, OnSecond.data()), EFI_SUCCESS);

  // A failed change keeps the medium that is in.
  const uint32_t SecondId = Disk->MediaId();
  EXPECT_FALSE(Disk->ChangeMedia(Path("missing.img"), Error));
  EXPECT_EQ(Disk->MediaId(), SecondId);
  EXPECT_EQ(ReadBlocks(*Disk, 3, 1), OnSecond);

  ASSERT_TRUE(Disk->ChangeMedia(Base, Error)) << Error;
  EXPECT_EQ(ReadBlocks(*Disk, 3, 1), OnFirst);
  EXPECT_EQ(Sha256(Base), BaseHash);
}

} // namespace
} // namespace qv::host
