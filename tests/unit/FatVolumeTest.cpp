// The FAT engine judged by the real tools: volumes made by mkfs.fat and filled by mcopy read back with
// the same contents, and everything the engine writes reads back through mtools and passes fsck.fat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "runtime/LittleEndian.h"
#include "storage/FatBpb.h"
#include "storage/FatFile.h"
#include "storage/FatName.h"
#include "storage/FatVolume.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;

struct TOOL_RESULT {
  int Status;
  std::string Output;
};

// Runs a shell command and returns its exit code together with stdout and stderr, so a failed
// check can print what the tool said. A command that did not exit normally, for example one killed
// by a signal, gives -1.
TOOL_RESULT RunTool(const std::string &Command) {
  std::string Full = "MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  std::string Output;
  char Chunk[4096];
  size_t Got;
  // The pipe is drained to its end before pclose waits for the child. Otherwise a tool with much
  // output could block on a full pipe.
  while ((Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0)
    Output.append(Chunk, Got);
  int Status = pclose(Pipe);
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

std::vector<uint8_t> ReadHostFile(const fs::path &Path) {
  std::vector<uint8_t> Bytes(fs::file_size(Path));
  std::ifstream(Path, std::ios::binary).read(reinterpret_cast<char *>(Bytes.data()), std::streamsize(Bytes.size()));
  return Bytes;
}

// Creates the parent directories first, so callers can write nested paths in any order.
void WriteHostFile(const fs::path &Path, const std::vector<uint8_t> &Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<uint8_t> Text(const std::string &Value) { return {Value.begin(), Value.end()}; }

// The C++ standard fixes the output of mt19937, so the same size and seed give the same bytes each
// time. Tests use this to build expected contents again instead of keeping them.
std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t &Byte : Bytes)
    Byte = uint8_t(Random());
  return Bytes;
}

// Both helpers convert one character at a time. That is exact for ASCII; Narrow cuts wider
// characters down to one byte, which is good enough for failure messages.
std::u16string U16(const std::string &Ascii) { return {Ascii.begin(), Ascii.end()}; }
std::string Narrow(const std::u16string &Wide) { return {Wide.begin(), Wide.end()}; }

// One volume to make with mkfs.fat. FatBits is what the tool is told to use, and Type is what the
// engine has to work out from the result.
struct FORMAT {
  const char *Name;
  int FatBits;
  int MiB;
  int SectorSize;
  FatType Type;
};

// gtest finds this overload by argument type and prints the format's name instead of its raw
// bytes.
void PrintTo(const FORMAT &Format, std::ostream *Out) { *Out << Format.Name; }

// The order matters: later tests pick entries by index, with 0 for FAT12, 1 for FAT16 and 2 for
// FAT32 with 512-byte sectors.
const FORMAT FORMATS[] = {
    {"Fat12", 12, 2, 512, FatType::Fat12},
    {"Fat16", 16, 32, 512, FatType::Fat16},
    {"Fat32", 32, 64, 512, FatType::Fat32},
    {"Fat32Sector4K", 32, 300, 4096, FatType::Fat32},
};

// Every case gets its own scratch directory with one image in it.
class FatImage {
public:
  explicit FatImage(const FORMAT &Format) {
    fs::path Base = fs::path(QV_BUILD_DIR) / "fat-test";
    fs::create_directories(Base);
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string.
    std::string Template = (Base / "img-XXXXXX").string();
    Dir = mkdtemp(Template.data());
    Image = (Dir / "volume.img").string();
    std::ofstream(Image).close();
    // mkfs.fat takes the volume size from the file, which therefore gets its length first: 2 MiB
    // is 2 << 20 = 2097152 bytes.
    fs::resize_file(Image, uint64_t(Format.MiB) << 20);
    // A constructor cannot use ASSERT, so the result is kept in Made for the caller to check.
    Made = RunTool("mkfs.fat -F " + std::to_string(Format.FatBits) + " -S " + std::to_string(Format.SectorSize) +
                   " -i 12345678 " + Image);
  }
  ~FatImage() { fs::remove_all(Dir); }

  // Puts the host tree at Source into the root with mcopy.
  TOOL_RESULT Copy(const fs::path &Source) const {
    // -s makes mcopy descend into directories. The names are quoted below because some of them
    // contain spaces.
    std::string Command = "mcopy -s -i " + Image;
    for (const auto &Entry : fs::directory_iterator(Source))
      Command += " '" + Entry.path().string() + "'";
    return RunTool(Command + " ::/");
  }
  // -n makes fsck.fat check without changing the image, so a fault is reported through the exit
  // status and not repaired.
  TOOL_RESULT Fsck() const { return RunTool("fsck.fat -n " + Image); }
  std::vector<uint8_t> ToolRead(const std::string &Path) const {
    fs::path Out = Dir / "extracted";
    // Removes the file left by an earlier call, so that a failed mcopy cannot pass off old
    // contents as new.
    fs::remove(Out);
    TOOL_RESULT Result = RunTool("mcopy -n -i " + Image + " '::" + Path + "' " + Out.string());
    EXPECT_EQ(Result.Status, 0) << Path << ": " << Result.Output;
    return ReadHostFile(Out);
  }

  fs::path Dir;
  std::string Image;
  TOOL_RESULT Made;
};

// A mounted volume with its root handle, on the image file itself so that the tools see every write.
struct MOUNTED {
  std::unique_ptr<FileDisk> Disk;
  std::unique_ptr<FatVolume> Volume;
  std::unique_ptr<FatFile> Root;
};

// Returns whatever was set up even when a step failed, as EXPECT does not stop. Callers check Root
// for null before they use it.
MOUNTED MountImage(const std::string &Image, bool ReadOnly = false, FatClock Clock = {}) {
  MOUNTED Mounted;
  Mounted.Disk = FileDisk::Open(Image, ReadOnly);
  EXPECT_NE(Mounted.Disk, nullptr);
  EXPECT_EQ(FatVolume::Mount(*Mounted.Disk, Mounted.Volume, std::move(Clock)), EFI_SUCCESS);
  if (Mounted.Volume) EXPECT_EQ(Mounted.Volume->OpenRoot(Mounted.Root), EFI_SUCCESS);
  return Mounted;
}

// Opens a path and checks the status in one step. With an error in Expected the result is normally
// thrown away. A test that ignores the result of a successful create just wants the file to exist,
// since the handle is destroyed at once.
std::unique_ptr<FatFile> OpenOrNull(FatFile &From, const std::string &Path, uint64_t Mode = EFI_FILE_MODE_READ,
                                    uint64_t Attributes = 0, EFI_STATUS Expected = EFI_SUCCESS) {
  std::unique_ptr<FatFile> File;
  EXPECT_EQ(From.Open(U16(Path), Mode, Attributes, File), Expected) << Path;
  return File;
}

constexpr uint64_t RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Create is combined with read and write because Open refuses it without write, as
// OpenModesAndMissingPaths checks.
constexpr uint64_t RWC = RW | EFI_FILE_MODE_CREATE;

std::vector<uint8_t> ReadAll(FatFile &File) {
  std::vector<uint8_t> Bytes;
  EXPECT_EQ(File.SetPosition(0), EFI_SUCCESS);
  uint8_t Chunk[3000]; // not a cluster multiple, so reads straddle cluster boundaries
  while (true) {
    // Size is the buffer's capacity on the way in and the count of bytes read on the way out, so
    // it is set again for each call. Zero bytes with success marks the end of the file.
    size_t Size = sizeof(Chunk);
    EXPECT_EQ(File.Read(Size, Chunk), EFI_SUCCESS);
    if (Size == 0) return Bytes;
    Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
  }
}

// The ASSERTs leave this helper, not the test that called it, so a failed write is recorded and
// the test goes on.
void WriteAt(FatFile &File, uint64_t Position, const std::vector<uint8_t> &Bytes) {
  ASSERT_EQ(File.SetPosition(Position), EFI_SUCCESS);
  size_t Size = Bytes.size();
  ASSERT_EQ(File.Write(Size, Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Bytes.size());
}

// Follows the UEFI convention of two calls: the first, with no buffer, must fail and report the
// size needed, and the second must succeed with exactly that size.
std::vector<uint8_t> GetInfoBytes(FatFile &File, const EFI_GUID &Type) {
  size_t Size = 0;
  EXPECT_EQ(File.GetInfo(Type, Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Bytes(Size);
  EXPECT_EQ(File.GetInfo(Type, Size, Bytes.data()), EFI_SUCCESS);
  return Bytes;
}

// The result is a view into Bytes and lasts no longer than the vector. With a temporary vector,
// read the field within the same expression.
const EFI_FILE_INFO &AsInfo(const std::vector<uint8_t> &Bytes) {
  return *reinterpret_cast<const EFI_FILE_INFO *>(Bytes.data());
}

// Sets a new name and size and takes times and attributes from Old. The fixed part of the record
// is copied, and the name follows it with a terminating null: "grown.txt" takes (9 + 1) * 2 = 20
// bytes. To change just one of the two, pass the current value for the other.
EFI_STATUS SetInfoWith(FatFile &File, const std::vector<uint8_t> &Old, const std::string &Name, uint64_t Size) {
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data(), Old.data(), SIZE_OF_EFI_FILE_INFO);
  std::u16string Wide = U16(Name);
  Record.resize(SIZE_OF_EFI_FILE_INFO + (Wide.size() + 1) * 2, 0);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Wide.data(), Wide.size() * 2);
  // Taken after the last resize, which may move the buffer.
  auto &Info = *reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  Info.Size = Record.size();
  Info.FileSize = Size;
  return File.SetInfo(gEfiFileInfoGuid, Record.size(), Record.data());
}

// Name -> attributes of every entry a directory handle lists, checking the end-of-listing rule.
std::map<std::string, uint64_t> List(FatFile &Dir) {
  std::map<std::string, uint64_t> Names;
  EXPECT_EQ(Dir.SetPosition(0), EFI_SUCCESS);
  // The bound turns a directory that never ends into a test failure instead of a hang.
  for (int Guard = 0; Guard < 10000; ++Guard) {
    size_t Size = 0;
    // Asking for the size must not move the handle on, because the second Read has to return this
    // same entry.
    EFI_STATUS Status = Dir.Read(Size, nullptr);
    if (Status == EFI_SUCCESS && Size == 0) return Names;
    EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Bytes(Size);
    EXPECT_EQ(Dir.Read(Size, Bytes.data()), EFI_SUCCESS);
    const EFI_FILE_INFO &Info = AsInfo(Bytes);
    EXPECT_EQ(Info.Size, Size);
    Names[Narrow(std::u16string(Info.FileName))] = Info.Attribute;
  }
  ADD_FAILURE() << "listing did not end";
  return Names;
}

// ---- Volumes of every FAT type, made and judged by the real tools.
class FatToolTest : public ::testing::TestWithParam<FORMAT> {
protected:
  // After a fatal failure in SetUp gtest skips the test body, so no test runs on a volume that was
  // not made.
  void SetUp() override {
    Image = std::make_unique<FatImage>(GetParam());
    ASSERT_EQ(Image->Made.Status, 0) << Image->Made.Output;
  }
  void ExpectClean() const {
    TOOL_RESULT Check = Image->Fsck();
    EXPECT_EQ(Check.Status, 0) << Check.Output;
  }
  std::unique_ptr<FatImage> Image;
};

TEST_P(FatToolTest, ReadsTreeCopiedByMtools) {
  // The source tree lives in the image's scratch directory and is removed along with it.
  fs::path Source = Image->Dir / "tree";
  std::map<std::string, std::vector<uint8_t>> Files = {
      {"/hello.txt", Text("Hello, FAT\n")},
      {"/UPPER.TXT", Text("upper")},
      {"/Mixed Case Name.Txt", Text("mixed")},
      {"/empty.dat", {}},
      {"/big.bin", Pattern(300 * 1024 + 17, 1)},
      {"/docs/nested/deep/leaf.txt", Text("leaf")},
      {"/docs/a very long file name that needs several LFN entries.md", Text("long")},
  };
  // The leading slash is cut off because joining an absolute path with / would drop Source and
  // write at the host's root.
  for (const auto &[Path, Bytes] : Files)
    WriteHostFile(Source / Path.substr(1), Bytes);
  TOOL_RESULT Copied = Image->Copy(Source);
  ASSERT_EQ(Copied.Status, 0) << Copied.Output;

  // Mounted read-only, so this test cannot change what mtools wrote.
  MOUNTED M = MountImage(Image->Image, true);
  ASSERT_NE(M.Root, nullptr);
  EXPECT_EQ(M.Volume->Type(), GetParam().Type);
  for (const auto &[Path, Bytes] : Files) {
    std::string EfiPath = Path;
    std::replace(EfiPath.begin(), EfiPath.end(), '/', '\\');
    auto File = OpenOrNull(*M.Root, EfiPath);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(ReadAll(*File), Bytes) << Path;
    EXPECT_EQ(AsInfo(GetInfoBytes(*File, gEfiFileInfoGuid)).FileSize, Bytes.size());
  }
  std::map<std::string, uint64_t> Root = List(*M.Root);
  std::map<std::string, uint64_t> Expected = {
      {"hello.txt", EFI_FILE_ARCHIVE}, {"UPPER.TXT", EFI_FILE_ARCHIVE}, {"Mixed Case Name.Txt", EFI_FILE_ARCHIVE},
      {"empty.dat", EFI_FILE_ARCHIVE}, {"big.bin", EFI_FILE_ARCHIVE},   {"docs", EFI_FILE_DIRECTORY}};
  // The comparison is exact, so an extra entry fails it too, including "." or "..", which the root
  // does not have.
  EXPECT_EQ(Root, Expected);
  // Subdirectories list "." and ".." as the UEFI FAT driver does; lookups ignore case and resolve dots.
  auto Nested = OpenOrNull(*M.Root, "\\DOCS\\Nested");
  ASSERT_NE(Nested, nullptr);
  std::map<std::string, uint64_t> NestedExpected = {
      {".", EFI_FILE_DIRECTORY}, {"..", EFI_FILE_DIRECTORY}, {"deep", EFI_FILE_DIRECTORY}};
  EXPECT_EQ(List(*Nested), NestedExpected);
  // From Nested the path goes into deep, back up, stays, enters deep again and reaches the leaf,
  // with the last name in the other case.
  auto Leaf = OpenOrNull(*Nested, "deep\\..\\.\\deep\\LEAF.TXT");
  ASSERT_NE(Leaf, nullptr);
  EXPECT_EQ(ReadAll(*Leaf), Text("leaf"));
  auto Up = OpenOrNull(*Nested, "..\\..\\hello.txt");
  ASSERT_NE(Up, nullptr);
  // Three ways to miss: going above the root, a missing directory in the middle of a path, and a
  // file used as if it were a directory.
  OpenOrNull(*M.Root, "..", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
  OpenOrNull(*M.Root, "docs\\missing\\leaf.txt", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
  OpenOrNull(*M.Root, "hello.txt\\x", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
}

TEST_P(FatToolTest, WritesReadBackByMtoolsAndCheckClean) {
  MOUNTED M = MountImage(Image->Image);
  ASSERT_NE(M.Root, nullptr);
  // Enough clusters that FAT12 entries cross a sector boundary.
  std::vector<uint8_t> Big = Pattern(size_t(GetParam().FatBits == 12 ? 900 : 2300) * 1024 + 5, 2);
  auto Sub = OpenOrNull(*M.Root, "\\Sub Dir\\", RWC, EFI_FILE_DIRECTORY);
  ASSERT_NE(Sub, nullptr);
  auto Deeper = OpenOrNull(*Sub, "deeper", RWC, EFI_FILE_DIRECTORY);
  ASSERT_NE(Deeper, nullptr);
  {
    auto File = OpenOrNull(*Deeper, "Big Data File.bin", RWC);
    ASSERT_NE(File, nullptr);
    // The second write starts at 70000, which is no multiple of the sector size, so it has to
    // continue inside a sector that already holds data.
    WriteAt(*File, 0, std::vector<uint8_t>(Big.begin(), Big.begin() + 70000));
    WriteAt(*File, 70000, std::vector<uint8_t>(Big.begin() + 70000, Big.end()));
  }
  {
    // A write past the end leaves a zero-filled gap.
    auto Gap = OpenOrNull(*M.Root, "gap.bin", RWC);
    // The file grows from nothing to 5004 bytes. Once the head is written, bytes 4 to 4999 were
    // never supplied and must read as zero.
    WriteAt(*Gap, 5000, Text("tail"));
    WriteAt(*Gap, 0, Text("head"));
  }
  auto Shrunk = OpenOrNull(*M.Root, "shrunk.txt", RWC);
  WriteAt(*Shrunk, 0, Pattern(20000, 3));
  // The name stays the same, so this record only cuts the file from 20000 bytes to 10.
  ASSERT_EQ(SetInfoWith(*Shrunk, GetInfoBytes(*Shrunk, gEfiFileInfoGuid), "shrunk.txt", 10), EFI_SUCCESS);
  auto Grown = OpenOrNull(*M.Root, "grown.txt", RWC);
  WriteAt(*Grown, 0, Text("abc"));
  // Growing through the record from 3 to 9000 bytes must zero the new part, as GrownExpected
  // checks.
  ASSERT_EQ(SetInfoWith(*Grown, GetInfoBytes(*Grown, gEfiFileInfoGuid), "grown.txt", 9000), EFI_SUCCESS);
  auto Renamed = OpenOrNull(*M.Root, "old name.txt", RWC);
  WriteAt(*Renamed, 0, Text("renamed"));
  // 7 is the length of "renamed". Any other number would resize the file as well as rename it.
  ASSERT_EQ(SetInfoWith(*Renamed, GetInfoBytes(*Renamed, gEfiFileInfoGuid), "New Name.TXT", 7), EFI_SUCCESS);
  auto Moved = OpenOrNull(*M.Root, "mover", RWC, EFI_FILE_DIRECTORY);
  auto Inside = OpenOrNull(*Moved, "inside.txt", RWC);
  WriteAt(*Inside, 0, Text("inside"));
  ASSERT_EQ(SetInfoWith(*Moved, GetInfoBytes(*Moved, gEfiFileInfoGuid), "\\Sub Dir\\moved", 0), EFI_ACCESS_DENIED)
      << "a directory's size cannot change";
  // The refused call above must have left the directory in place. With the size it reports itself,
  // the same record is now a plain move, and its file has to come along.
  ASSERT_EQ(SetInfoWith(*Moved, GetInfoBytes(*Moved, gEfiFileInfoGuid), "\\Sub Dir\\moved",
                        AsInfo(GetInfoBytes(*Moved, gEfiFileInfoGuid)).FileSize),
            EFI_SUCCESS);
  auto Doomed = OpenOrNull(*M.Root, "a doomed file with a long name.txt", RWC);
  WriteAt(*Doomed, 0, Pattern(9000, 4));
  EXPECT_EQ(Doomed->Delete(), EFI_SUCCESS);
  auto DoomedDir = OpenOrNull(*Sub, "doomed dir", RWC, EFI_FILE_DIRECTORY);
  EXPECT_EQ(DoomedDir->Delete(), EFI_SUCCESS);
  // In UEFI, Delete closes the handle even when it returns this warning, so Sub is opened again
  // before further use.
  EXPECT_EQ(Sub->Delete(), EFI_WARN_DELETE_FAILURE) << "not empty";
  Sub = OpenOrNull(*M.Root, "sub dir");
  ASSERT_EQ(M.Volume->Flush(), EFI_SUCCESS);
  // Taken after the flush and compared below with the count of a fresh mount, which has to find
  // the same number from the disk alone.
  uint64_t FreeAfter = M.Volume->FreeBytes();
  M = MOUNTED{};

  ExpectClean();
  EXPECT_EQ(Image->ToolRead("/Sub Dir/deeper/Big Data File.bin"), Big);
  std::vector<uint8_t> GapExpected(5004, 0);
  std::memcpy(GapExpected.data(), "head", 4);
  std::memcpy(GapExpected.data() + 5000, "tail", 4);
  EXPECT_EQ(Image->ToolRead("/gap.bin"), GapExpected);
  std::vector<uint8_t> ShrunkExpected = Pattern(20000, 3);
  ShrunkExpected.resize(10);
  EXPECT_EQ(Image->ToolRead("/shrunk.txt"), ShrunkExpected);
  std::vector<uint8_t> GrownExpected(9000, 0);
  std::memcpy(GrownExpected.data(), "abc", 3);
  EXPECT_EQ(Image->ToolRead("/grown.txt"), GrownExpected);
  EXPECT_EQ(Image->ToolRead("/New Name.TXT"), Text("renamed"));
  EXPECT_EQ(Image->ToolRead("/Sub Dir/moved/inside.txt"), Text("inside"));
  TOOL_RESULT Root = RunTool("mdir -a -i " + Image->Image + " ::/");
  // The old names must be gone from the listing, long names included, after the rename, the delete
  // and the move.
  EXPECT_EQ(Root.Output.find("old name"), std::string::npos) << Root.Output;
  EXPECT_EQ(Root.Output.find("doomed"), std::string::npos) << Root.Output;
  EXPECT_EQ(Root.Output.find("mover"), std::string::npos) << Root.Output;
  TOOL_RESULT Sub2 = RunTool("mdir -a -i " + Image->Image + " '::/Sub Dir'");
  EXPECT_EQ(Sub2.Output.find("doomed"), std::string::npos) << Sub2.Output;

  // The FAT copies agree and FAT32's FSInfo carries the true free count.
  MOUNTED Again = MountImage(Image->Image, true);
  const FAT_GEOMETRY &G = Again.Volume->Geometry();
  std::vector<uint8_t> First(G.FatBytes()), Other(G.FatBytes());
  ASSERT_TRUE(Again.Disk->Read(G.FatOffset, First.size(), First.data()));
  // The copies lie one after another, FatBytes apart. A copy that differs would mean that some
  // update went to just one of them.
  for (uint32_t Copy = 1; Copy < G.FatCount; ++Copy) {
    ASSERT_TRUE(Again.Disk->Read(G.FatOffset + Copy * G.FatBytes(), Other.size(), Other.data()));
    EXPECT_EQ(First, Other) << "FAT copy " << Copy;
  }
  EXPECT_EQ(Again.Volume->FreeBytes(), FreeAfter);
  uint8_t FreeCount[4];
  ASSERT_TRUE(Again.Disk->Read(G.FsInfoSector * G.BytesPerSector + FSINFO_FREE_COUNT_OFFSET, 4, FreeCount));
  // FSInfo exists on FAT32 alone, so the value is compared for that type. It counts clusters,
  // hence the multiplication.
  if (G.Type == FatType::Fat32) EXPECT_EQ(uint64_t(LoadLe32(FreeCount)) * G.BytesPerCluster, FreeAfter);
}

TEST_P(FatToolTest, LabelSetByEngineShowsInMlabel) {
  {
    MOUNTED M = MountImage(Image->Image);
    // Stored in upper case, as the checks below show. Of the two labels refused next, one contains
    // a dot and the other has 12 characters where FAT has room for 11.
    EXPECT_EQ(M.Volume->SetLabel(u"qv Test"), EFI_SUCCESS);
    EXPECT_EQ(M.Volume->SetLabel(u"has.dot"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(M.Volume->SetLabel(u"twelve chars"), EFI_INVALID_PARAMETER);
  }
  ExpectClean();
  TOOL_RESULT Shown = RunTool("mlabel -s -i " + Image->Image + " ::");
  EXPECT_NE(Shown.Output.find("QV TEST"), std::string::npos) << Shown.Output;
  MOUNTED M = MountImage(Image->Image);
  std::vector<uint8_t> Info = GetInfoBytes(*M.Root, gEfiFileSystemInfoGuid);
  // The label follows the fixed part of the record, so it is read from that offset.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Info.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"QV TEST");
  EXPECT_TRUE(List(*M.Root).empty()) << "the label is no directory entry";
  std::u16string Cleared = u"";
  EXPECT_EQ(M.Root->SetInfo(gEfiFileSystemVolumeLabelInfoIdGuid, 2, Cleared.c_str()), EFI_SUCCESS);
  EXPECT_EQ(M.Volume->Label(), u"");
  M = MOUNTED{};
  ExpectClean();
}

TEST_P(FatToolTest, FullVolumeGivesVolumeFullAndStaysClean) {
  MOUNTED M = MountImage(Image->Image);
  auto Filler = OpenOrNull(*M.Root, "filler.bin", RWC);
  std::vector<uint8_t> Old = GetInfoBytes(*Filler, gEfiFileInfoGuid);
  uint64_t Free = M.Volume->FreeBytes();
  // Free is a whole number of clusters, so one byte more needs a cluster that does not exist. The
  // request must fail as a whole and hand back what it had taken.
  EXPECT_EQ(SetInfoWith(*Filler, Old, "filler.bin", Free + 1), EFI_VOLUME_FULL);
  EXPECT_EQ(M.Volume->FreeBytes(), Free) << "no half-made chain";
  ASSERT_EQ(SetInfoWith(*Filler, Old, "filler.bin", Free), EFI_SUCCESS);
  EXPECT_EQ(M.Volume->FreeBytes(), 0u);
  // An empty file needs a directory entry but no data cluster, so creating it still works with
  // nothing free. The first byte written to it then fails, and Size reports 0 bytes written.
  auto Late = OpenOrNull(*M.Root, "late.txt", RWC);
  ASSERT_NE(Late, nullptr);
  size_t Size = 1;
  EXPECT_EQ(Late->Write(Size, "x"), EFI_VOLUME_FULL);
  EXPECT_EQ(Size, 0u);
  // Unlike an empty file, a new directory needs a cluster at once for its "." and ".." entries.
  OpenOrNull(*M.Root, "late dir", RWC, EFI_FILE_DIRECTORY, EFI_VOLUME_FULL);
  M = MOUNTED{};
  ExpectClean();
}

// Names each instance after its format, so a failure reads Fat12 or Fat32Sector4K instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Formats, FatToolTest, ::testing::ValuesIn(FORMATS),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A fixed FAT12/16 root holds only so many entries; long names need several each.
TEST(FatRootTest, FixedRootFillsUpWithVolumeFull) {
  FatImage Image(FORMATS[0]);
  ASSERT_EQ(Image.Made.Status, 0);
  {
    MOUNTED M = MountImage(Image.Image);
    EFI_STATUS Status = EFI_SUCCESS;
    int Made = 0;
    // Stops at the first failure, and the bound of 1000 ends the loop if none comes. Made also
    // counts the failed attempt. One long-name entry holds 13 characters, so "file number 10" with
    // 14 takes two of them and a short entry.
    for (; Made < 1000 && Status == EFI_SUCCESS; ++Made) {
      std::unique_ptr<FatFile> File;
      Status = M.Root->Open(U16("file number " + std::to_string(Made)), RWC, 0, File);
    }
    EXPECT_EQ(Status, EFI_VOLUME_FULL);
    EXPECT_GT(Made, 50);
  }
  // Run after the volume is closed: the create that failed must not leave a partial set of entries
  // behind.
  TOOL_RESULT Check = Image.Fsck();
  EXPECT_EQ(Check.Status, 0) << Check.Output;
}

// ---- Names: aliases as mtools shows them, and names FAT cannot hold.
TEST(FatNameTest, AliasesAreUniqueAndShownByMtools) {
  FatImage Image(FORMATS[1]);
  {
    MOUNTED M = MountImage(Image.Image);
    // The order decides the numbers: both long names shorten to LONGFI, so the first gets ~1 and
    // the second ~2. "Readme.TXT2" is cut to README.TXT, which readme.txt already has, and becomes
    // README~1.
    for (const char *Name : {"Long File Name.txt", "Long File Names.txt", "readme.txt", "Readme.TXT2", "a+b.c"})
      OpenOrNull(*M.Root, Name, RWC);
    OpenOrNull(*M.Root, "README.TXT", RWC); // the same file as readme.txt: lookups ignore case
    OpenOrNull(*M.Root, "LONGFI~2.TXT");    // the alias of the second long name
  }
  TOOL_RESULT Listing = RunTool("mdir -i " + Image.Image + " ::/");
  for (const char *Expected : {"LONGFI~1 TXT", "Long File Name.txt", "LONGFI~2 TXT", "Long File Names.txt",
                               "README   TXT", "readme.txt", "README~1 TXT", "Readme.TXT2", "A_B~1    C", "a+b.c"})
    EXPECT_NE(Listing.Output.find(Expected), std::string::npos) << Expected << "\n" << Listing.Output;
  TOOL_RESULT Check = Image.Fsck();
  EXPECT_EQ(Check.Status, 0) << Check.Output;
}

TEST(FatNameTest, CreateChecksNames) {
  struct CASE {
    std::u16string Name;
    EFI_STATUS Expected;
    std::u16string Listed;
  };
  // 255 characters is the limit of a long name, so that length is accepted and 256 is not.
  // Trailing dots and spaces are dropped from a name, and one made of dots alone is refused.
  const CASE Cases[] = {
      {u"bad*name", EFI_INVALID_PARAMETER, u""},
      {u"a:b", EFI_INVALID_PARAMETER, u""},
      {u"pipe|", EFI_INVALID_PARAMETER, u""},
      {u"tab\tname", EFI_INVALID_PARAMETER, u""},
      {u"...", EFI_INVALID_PARAMETER, u""},
      {std::u16string(256, u'n'), EFI_INVALID_PARAMETER, u""},
      {std::u16string(255, u'm'), EFI_SUCCESS, std::u16string(255, u'm')},
      {u"trailing. . ", EFI_SUCCESS, u"trailing"},
      {u"\u00e9t\u00e9 \u2603.txt", EFI_SUCCESS, u"\u00e9t\u00e9 \u2603.txt"},
  };
  FatImage Image(FORMATS[0]);
  MOUNTED M = MountImage(Image.Image);
  for (const CASE &Case : Cases) {
    std::unique_ptr<FatFile> File;
    EXPECT_EQ(M.Root->Open(Case.Name, RWC, 0, File), Case.Expected) << Narrow(Case.Name);
    if (Case.Expected != EFI_SUCCESS) continue;
    std::vector<uint8_t> Info = GetInfoBytes(*File, gEfiFileInfoGuid);
    EXPECT_EQ(std::u16string(AsInfo(Info).FileName), Case.Listed);
  }
  M = MOUNTED{};
  TOOL_RESULT Check = Image.Fsck();
  EXPECT_EQ(Check.Status, 0) << Check.Output;
}

TEST(FatNameTest, BasisNames) {
  struct CASE {
    const char16_t *Long;
    const char *Basis;
    bool NeedsTail;
  };
  // A basis is 11 characters, 8 for the name and 3 for the extension, padded with spaces and
  // without the dot. For "archive.tar.gz" the last dot splits off GZ, the other dot is dropped,
  // and ARCHIVETAR is cut to ARCHIVET. Lower case alone needs no tail.
  const CASE Cases[] = {
      {u"readme.txt", "README  TXT", false}, {u"Long File Name.txt", "LONGFILETXT", true},
      {u".bashrc", "BASHRC     ", true},     {u"archive.tar.gz", "ARCHIVETGZ ", true},
      {u"a+b.c", "A_B     C  ", true},       {u"toolongname", "TOOLONGN   ", true},
  };
  for (const CASE &Case : Cases) {
    bool NeedsTail = false;
    FAT_SHORT_NAME Basis = BasisName(Case.Long, NeedsTail);
    EXPECT_EQ(std::string(Basis.begin(), Basis.end()), Case.Basis) << Narrow(Case.Long);
    EXPECT_EQ(NeedsTail, Case.NeedsTail) << Narrow(Case.Long);
  }
  bool NeedsTail = false;
  // The tail "~12" takes three of the eight characters, so LONGFILE keeps five and becomes
  // LONGF~12.
  FAT_SHORT_NAME Tailed = WithNumericTail(BasisName(u"Long File Name.txt", NeedsTail), 12);
  EXPECT_EQ(std::string(Tailed.begin(), Tailed.end()), "LONGF~12TXT");
}

// ---- EFI_FILE_PROTOCOL rules, on a small in-memory FAT16 volume.
class FatProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    FatImage Image(FORMATS[1]);
    ASSERT_EQ(Image.Made.Status, 0);
    // The image is read into memory, so the tests need no file once FatImage removes its directory
    // at the end of SetUp.
    Disk = std::make_unique<MemoryDisk>(ReadHostFile(Image.Image));
    // The clock reads the fixture's member when it is called, so a test sets the time of its next
    // change by assigning to Clock.
    ASSERT_EQ(FatVolume::Mount(*Disk, Volume, [this] { return Clock; }), EFI_SUCCESS);
    ASSERT_EQ(Volume->OpenRoot(Root), EFI_SUCCESS);
  }
  EFI_TIME Clock = FatDefaultTime();
  // Declared before Volume and Root so that it is destroyed after them, as the volume is mounted
  // on it.
  std::unique_ptr<MemoryDisk> Disk;
  std::unique_ptr<FatVolume> Volume;
  std::unique_ptr<FatFile> Root;
};

TEST_F(FatProtocolTest, OpenModesAndMissingPaths) {
  struct CASE {
    const char *Path;
    uint64_t Mode;
    uint64_t Attributes;
    EFI_STATUS Expected;
  };
  OpenOrNull(*Root, "dir", RWC, EFI_FILE_DIRECTORY);
  auto ReadOnly = OpenOrNull(*Root, "locked.txt", RWC, EFI_FILE_READ_ONLY);
  ASSERT_NE(ReadOnly, nullptr);
  size_t Size = 2;
  EXPECT_EQ(ReadOnly->Write(Size, "ok"), EFI_SUCCESS) << "the creating handle may write";
  // The cases run in order on one volume and use the directory and the read-only file made above.
  // 0x40 is outside the attribute bits that UEFI defines, 0x37.
  const CASE Cases[] = {
      {"x", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {"x", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
      {"x", RWC, 0x40, EFI_INVALID_PARAMETER},
      {"missing.txt", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND},
      {"nodir\\new.txt", RWC, 0, EFI_NOT_FOUND},
      {"locked.txt", RW, 0, EFI_ACCESS_DENIED},
      {"locked.txt", EFI_FILE_MODE_READ, 0, EFI_SUCCESS},
      {"\\dir\\..\\DIR\\.", RW, 0, EFI_SUCCESS},
  };
  for (const CASE &Case : Cases)
    OpenOrNull(*Root, Case.Path, Case.Mode, Case.Attributes, Case.Expected);
  // A relative path has no meaning below a file, while a leading backslash starts from the root
  // whatever the handle is.
  auto File = OpenOrNull(*Root, "locked.txt");
  OpenOrNull(*File, "sibling", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
  EXPECT_NE(OpenOrNull(*File, "\\dir"), nullptr) << "absolute paths work from a file handle";
}

TEST_F(FatProtocolTest, PositionsReadsAndWrites) {
  auto File = OpenOrNull(*Root, "data.bin", RWC);
  WriteAt(*File, 0, Text("0123456789"));
  uint8_t Buffer[4];
  size_t Size = sizeof(Buffer);
  // UEFI reserves the value with all bits set for seeking to the end, here position 10.
  ASSERT_EQ(File->SetPosition(0xFFFFFFFFFFFFFFFFULL), EFI_SUCCESS);
  uint64_t Position = 0;
  EXPECT_EQ(File->GetPosition(Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 10u);
  EXPECT_EQ(File->Read(Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u) << "at the end";
  ASSERT_EQ(File->SetPosition(11), EFI_SUCCESS);
  // Size is still 0 from the read before, so even a request for no bytes must fail past the end.
  EXPECT_EQ(File->Read(Size, Buffer), EFI_DEVICE_ERROR) << "past the end";

  // Opened before the file grows, and still sees the new bytes: length and contents belong to the
  // file, the position to the handle.
  auto Reader = OpenOrNull(*Root, "DATA.BIN");
  WriteAt(*File, 10, Text("ab"));
  EXPECT_EQ(ReadAll(*Reader), Text("0123456789ab")) << "handles share one file";
  Size = 1;
  EXPECT_EQ(Reader->Write(Size, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Root->Write(Size, "x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Root->SetPosition(1), EFI_UNSUPPORTED);
  EXPECT_EQ(Root->GetPosition(Position), EFI_UNSUPPORTED);

  ASSERT_EQ(Root->SetPosition(0), EFI_SUCCESS);
  // Room for the fixed part alone, not for the name. The call must report the full size:
  // sizeof(u"data.bin") is 18, eight characters and the null at two bytes each.
  Size = SIZE_OF_EFI_FILE_INFO;
  std::vector<uint8_t> Small(Size);
  EXPECT_EQ(Root->Read(Size, Small.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"data.bin"));
  EXPECT_EQ(File->Delete(), EFI_SUCCESS);
  EXPECT_EQ(Reader->Read(Size, Buffer), EFI_ACCESS_DENIED) << "deleted through another handle";
}

TEST_F(FatProtocolTest, InfoCarriesClockAndRejectsBadRecords) {
  Clock.Year = 2031;
  Clock.Month = 7;
  Clock.Day = 9;
  Clock.Hour = 17;
  Clock.Minute = 45;
  Clock.Second = 31;
  auto File = OpenOrNull(*Root, "stamped", RWC, EFI_FILE_HIDDEN);
  std::vector<uint8_t> Info = GetInfoBytes(*File, gEfiFileInfoGuid);
  const EFI_TIME &Created = AsInfo(Info).CreateTime;
  EXPECT_EQ(Created.Year, 2031);
  EXPECT_EQ(Created.Minute, 45);
  EXPECT_EQ(Created.Second, 31) << "creation keeps odd seconds in the tenths byte";
  // FAT keeps modification times in steps of two seconds, so 31 becomes 30.
  EXPECT_EQ(AsInfo(Info).ModificationTime.Second, 30);
  EXPECT_EQ(AsInfo(Info).Attribute, EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE);

  auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Info.data());
  // The calls below change one buffer step by step, each with one fault, until the last record is
  // valid. First comes an attribute bit that does not exist, then an attempt to turn a file into a
  // directory.
  Record->Attribute = 0x100;
  EXPECT_EQ(File->SetInfo(gEfiFileInfoGuid, Info.size(), Info.data()), EFI_INVALID_PARAMETER);
  Record->Attribute = EFI_FILE_DIRECTORY;
  EXPECT_EQ(File->SetInfo(gEfiFileInfoGuid, Info.size(), Info.data()), EFI_ACCESS_DENIED);
  Record->Attribute = EFI_FILE_READ_ONLY;
  EXPECT_EQ(File->SetInfo(gEfiFileInfoGuid, Info.size() - 1, Info.data()), EFI_BAD_BUFFER_SIZE);
  Record->ModificationTime.Month = 13;
  EXPECT_EQ(File->SetInfo(gEfiFileInfoGuid, Info.size(), Info.data()), EFI_INVALID_PARAMETER);
  // With the month valid again the same record is accepted, so the month was the cause of the
  // refusal before. The archive bit is not in the record and must be gone afterwards.
  Record->ModificationTime.Month = 1;
  EXPECT_EQ(File->SetInfo(gEfiFileInfoGuid, Info.size(), Info.data()), EFI_SUCCESS);
  EXPECT_EQ(AsInfo(GetInfoBytes(*File, gEfiFileInfoGuid)).Attribute, EFI_FILE_READ_ONLY);
  EXPECT_EQ(AsInfo(GetInfoBytes(*File, gEfiFileInfoGuid)).ModificationTime.Month, 1);
  EXPECT_EQ(Root->SetInfo(gEfiFileInfoGuid, Info.size(), Info.data()), EFI_ACCESS_DENIED);
  size_t Size = 0;
  EXPECT_EQ(File->GetInfo(EFI_GUID{}, Size, nullptr), EFI_UNSUPPORTED);
}

TEST_F(FatProtocolTest, RenameRules) {
  auto A = OpenOrNull(*Root, "a", RWC, EFI_FILE_DIRECTORY);
  auto B = OpenOrNull(*A, "b", RWC, EFI_FILE_DIRECTORY);
  auto File = OpenOrNull(*Root, "file.txt", RWC);
  OpenOrNull(*Root, "taken.txt", RWC);
  // Passes the current size back, so a refusal can only concern the name.
  auto Rename = [](FatFile &Which, const std::string &Name) {
    std::vector<uint8_t> Info = GetInfoBytes(Which, gEfiFileInfoGuid);
    return SetInfoWith(Which, Info, Name, AsInfo(Info).FileSize);
  };
  EXPECT_EQ(Rename(*File, "TAKEN.txt"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Rename(*File, "\\nowhere\\file.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(Rename(*File, "bad?name"), EFI_INVALID_PARAMETER);
  // If this were allowed, the directory would become its own descendant and could no longer be
  // reached from the root.
  EXPECT_EQ(Rename(*A, "\\a\\b\\a"), EFI_ACCESS_DENIED) << "into itself";
  EXPECT_EQ(Rename(*File, "FILE.TXT"), EFI_SUCCESS) << "a change of case only";
  EXPECT_EQ(Rename(*File, "\\a\\b\\deep.txt"), EFI_SUCCESS);
  EXPECT_NE(OpenOrNull(*B, "deep.txt"), nullptr);
  OpenOrNull(*Root, "file.txt", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
  // B lies in \a, so "..\b" resolves to \b and moves it to the root.
  EXPECT_EQ(Rename(*B, "..\\b"), EFI_SUCCESS) << "relative to the parent directory";
  EXPECT_NE(OpenOrNull(*Root, "b\\deep.txt"), nullptr);
  // From its old place this path would have meant \a\a, which does not exist, so success shows
  // that ".." was updated.
  EXPECT_NE(OpenOrNull(*B, "..\\a"), nullptr) << "the moved directory's parent follows it";
}

TEST_F(FatProtocolTest, WriteProtectedDisk) {
  OpenOrNull(*Root, "present.txt", RWC);
  // Built from the first disk's current bytes while its volume is still mounted and without a
  // Flush, so the new file must already have reached the disk.
  MemoryDisk Locked(Disk->Bytes(), true);
  std::unique_ptr<FatVolume> LockedVolume;
  ASSERT_EQ(FatVolume::Mount(Locked, LockedVolume), EFI_SUCCESS);
  std::unique_ptr<FatFile> LockedRoot;
  ASSERT_EQ(LockedVolume->OpenRoot(LockedRoot), EFI_SUCCESS);
  OpenOrNull(*LockedRoot, "present.txt", RW, 0, EFI_WRITE_PROTECTED);
  OpenOrNull(*LockedRoot, "new.txt", RWC, 0, EFI_WRITE_PROTECTED);
  EXPECT_EQ(LockedVolume->SetLabel(u"NOPE"), EFI_WRITE_PROTECTED);
  auto Present = OpenOrNull(*LockedRoot, "present.txt");
  EXPECT_EQ(Present->Delete(), EFI_WARN_DELETE_FAILURE);
  std::vector<uint8_t> Info = GetInfoBytes(*LockedRoot, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<const EFI_FILE_SYSTEM_INFO *>(Info.data())->ReadOnly);
}

// ---- Damaged volumes: every fault is EFI_VOLUME_CORRUPTED (or "not FAT"), never a hang.
struct BPB_CASE {
  const char *Name;
  uint32_t Offset;
  uint32_t Width;
  uint32_t Value;
  EFI_STATUS Expected;
};

class FatBpbTest : public ::testing::TestWithParam<BPB_CASE> {};

TEST_P(FatBpbTest, BadFieldIsRefused) {
  // The lambda runs once for all cases, so mkfs.fat is called a single time. Each case works on
  // its own copy of the sector.
  static const std::vector<uint8_t> Fat16 = [] {
    FatImage Image(FORMATS[1]);
    std::vector<uint8_t> Bytes = ReadHostFile(Image.Image);
    Bytes.resize(FAT_BOOT_SECTOR_BYTES);
    return Bytes;
  }();
  std::vector<uint8_t> Sector = Fat16;
  FAT_GEOMETRY Geometry;
  // The undamaged sector has to parse first, so that the status below can be put down to the
  // changed field. 32 << 20 is the size of the FAT16 image.
  ASSERT_EQ(ParseFatBpb(Sector, 32u << 20, Geometry), EFI_SUCCESS);
  // Boot-sector fields are little-endian: 0x7FFFFFFF is stored as FF FF FF 7F.
  for (uint32_t Byte = 0; Byte < GetParam().Width; ++Byte)
    Sector[GetParam().Offset + Byte] = uint8_t(GetParam().Value >> (8 * Byte));
  EXPECT_EQ(ParseFatBpb(Sector, 32u << 20, Geometry), GetParam().Expected);
}

// EFI_UNSUPPORTED stands for a sector that is not FAT or has values outside the supported ones,
// EFI_VOLUME_CORRUPTED for FAT fields that contradict each other or the disk. In FatTooSmall, 4
// sectors hold 4 * 512 / 2 = 1024 entries, too few for a FAT16 volume.
const BPB_CASE BPB_CASES[] = {
    {"NoJump", 0, 1, 0x00, EFI_UNSUPPORTED},
    {"NoSignature", 510, 2, 0x0000, EFI_UNSUPPORTED},
    {"BytesPerSector256", 11, 2, 256, EFI_UNSUPPORTED},
    {"BytesPerSector8192", 11, 2, 8192, EFI_UNSUPPORTED},
    {"BytesPerSector1000", 11, 2, 1000, EFI_UNSUPPORTED},
    {"SectorsPerCluster0", 13, 1, 0, EFI_UNSUPPORTED},
    {"SectorsPerCluster3", 13, 1, 3, EFI_UNSUPPORTED},
    {"ReservedSectors0", 14, 2, 0, EFI_VOLUME_CORRUPTED},
    {"FatCount0", 16, 1, 0, EFI_VOLUME_CORRUPTED},
    {"RootEntries0", 17, 2, 0, EFI_VOLUME_CORRUPTED},
    {"TotalSectorsPastDisk", 32, 4, 0x7FFFFFFF, EFI_VOLUME_CORRUPTED},
    {"FatSize0", 22, 2, 0, EFI_VOLUME_CORRUPTED},
    {"FatTooSmall", 22, 2, 4, EFI_VOLUME_CORRUPTED},
    {"MetadataFillsVolume", 14, 2, 0xFFFF, EFI_VOLUME_CORRUPTED},
    {"BadMedia", 21, 1, 0x12, EFI_UNSUPPORTED},
};
INSTANTIATE_TEST_SUITE_P(Fields, FatBpbTest, ::testing::ValuesIn(BPB_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Damage to a mounted FAT16 image holding one four-cluster file and one directory, each case
// described as the FAT entries and directory-entry fields it overwrites.
class FatCorruptionTest : public ::testing::Test {
public:
  void SetUp() override {
    FatImage Image(FORMATS[1]);
    Bytes = ReadHostFile(Image.Image);
    MemoryDisk Disk(Bytes);
    std::unique_ptr<FatVolume> Volume;
    ASSERT_EQ(FatVolume::Mount(Disk, Volume), EFI_SUCCESS);
    std::unique_ptr<FatFile> Root;
    ASSERT_EQ(Volume->OpenRoot(Root), EFI_SUCCESS);
    auto File = OpenOrNull(*Root, "FILE.BIN", RWC);
    // The cases reach the later clusters as first + 1 and first + 3, so they rely on this one
    // write getting four clusters in a row on an empty volume.
    WriteAt(*File, 0, Pattern(Volume->Geometry().BytesPerCluster * 4, 5));
    auto Dir = OpenOrNull(*Root, "DIR", RWC, EFI_FILE_DIRECTORY);
    OpenOrNull(*Dir, "INNER.TXT", RWC);
    Geometry = Volume->Geometry();
    Bytes = Disk.Bytes();
  }
  // Root entries: FILE.BIN first, DIR second (both plain 8.3 names).
  uint64_t RootEntry(int Index) const { return Geometry.RootDirOffset + uint64_t(Index) * FAT_DIR_ENTRY_BYTES; }
  // Writes each FAT copy, so the damage is seen whichever copy is read. A FAT16 entry is two
  // bytes, hence Cluster * 2.
  void SetFat(uint32_t Cluster, uint16_t Value) {
    for (uint32_t Copy = 0; Copy < Geometry.FatCount; ++Copy)
      StoreLe16(Geometry.FatOffset + Copy * Geometry.FatBytes() + Cluster * 2, Value);
  }
  void StoreLe16(uint64_t Offset, uint16_t Value) {
    Bytes[Offset] = uint8_t(Value);
    Bytes[Offset + 1] = uint8_t(Value >> 8);
  }
  // Bytes 26 and 27 of a directory entry hold the first cluster, all of it on FAT16.
  uint16_t FirstCluster(int Index) const { return LoadLe16(&Bytes[RootEntry(Index) + 26]); }

  std::vector<uint8_t> Bytes;
  FAT_GEOMETRY Geometry;
};

TEST_F(FatCorruptionTest, BrokenChainsAndEntries) {
  struct CASE {
    const char *Name;
    std::function<void(FatCorruptionTest &)> Damage;
    const char *Path;
  };
  // Clusters are numbered from 2, so ClusterCount + 2 is the first number past the volume and 1 is
  // no data cluster. 0xFFF7 marks a bad cluster. Byte 30 is the third byte of the file size, so
  // 0x10 there makes it at least 1 MiB, far more than four clusters.
  const CASE Cases[] = {
      {"LoopingChain", [](auto &T) { T.SetFat(T.FirstCluster(0) + 3, T.FirstCluster(0)); }, "FILE.BIN"},
      {"SelfLoop", [](auto &T) { T.SetFat(T.FirstCluster(0), T.FirstCluster(0)); }, "FILE.BIN"},
      {"ChainLeavesVolume", [](auto &T) { T.SetFat(T.FirstCluster(0) + 1, uint16_t(T.Geometry.ClusterCount + 2)); },
       "FILE.BIN"},
      {"ChainHitsFreeCluster", [](auto &T) { T.SetFat(T.FirstCluster(0) + 1, 0); }, "FILE.BIN"},
      {"ChainHitsBadCluster", [](auto &T) { T.SetFat(T.FirstCluster(0) + 1, 0xFFF7); }, "FILE.BIN"},
      {"EntryPointsOutside", [](auto &T) { T.StoreLe16(T.RootEntry(0) + 26, 0xFFF0); }, "FILE.BIN"},
      {"EntryPointsAtCluster1", [](auto &T) { T.StoreLe16(T.RootEntry(0) + 26, 1); }, "FILE.BIN"},
      {"SizeBeyondChain", [](auto &T) { T.Bytes[T.RootEntry(0) + 30] = 0x10; }, "FILE.BIN"},
      {"DirectoryWithoutCluster", [](auto &T) { T.StoreLe16(T.RootEntry(1) + 26, 0); }, "DIR"},
      {"DirectoryChainLoops", [](auto &T) { T.SetFat(T.FirstCluster(1), T.FirstCluster(1)); }, "DIR\\INNER.TXT"},
  };
  const std::vector<uint8_t> Clean = Bytes;
  for (const CASE &Case : Cases) {
    // Starts again from the clean image, since Damage changes the fixture's own Bytes.
    Bytes = Clean;
    Case.Damage(*this);
    MemoryDisk Disk(Bytes);
    std::unique_ptr<FatVolume> Volume;
    ASSERT_EQ(FatVolume::Mount(Disk, Volume), EFI_SUCCESS) << Case.Name;
    std::unique_ptr<FatFile> Root;
    ASSERT_EQ(Volume->OpenRoot(Root), EFI_SUCCESS);
    // The error must come from Open itself, before a caller has a handle to read through.
    OpenOrNull(*Root, Case.Path, EFI_FILE_MODE_READ, 0, EFI_VOLUME_CORRUPTED);
    // Listing the root still ends, whatever the damage.
    int Reads = 0;
    // Size starts at 1 just to enter the loop. An empty read or an error both count as an end;
    // reaching 100 reads means that the listing goes round in circles.
    for (size_t Size = 1; Size != 0 && Reads < 100; ++Reads) {
      std::vector<uint8_t> Buffer(1024);
      Size = Buffer.size();
      if (EFI_ERROR(Root->Read(Size, Buffer.data()))) break;
    }
    EXPECT_LT(Reads, 100) << Case.Name;
  }
}

TEST(FatCorruptionFat32Test, LoopingRootChainFailsMount) {
  FatImage Image(FORMATS[2]);
  std::vector<uint8_t> Bytes = ReadHostFile(Image.Image);
  FAT_GEOMETRY Geometry;
  ASSERT_EQ(ParseFatBpb(Bytes, Bytes.size(), Geometry), EFI_SUCCESS);
  // On FAT32 the root directory is a cluster chain like a file, with 4-byte entries in the FAT.
  // Here its first cluster names itself as the next one, so the mount must notice the loop.
  StoreLe32(&Bytes[Geometry.FatOffset + Geometry.RootCluster * 4], Geometry.RootCluster);
  MemoryDisk Disk(Bytes);
  std::unique_ptr<FatVolume> Volume;
  EXPECT_EQ(FatVolume::Mount(Disk, Volume), EFI_VOLUME_CORRUPTED);
}

} // namespace
} // namespace qv::host
