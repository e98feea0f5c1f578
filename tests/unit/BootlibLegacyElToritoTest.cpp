// The El Torito parsers of the legacy CD-ROM check against xorriso's own reading of the same discs:
// a bootable ISO, one without a boot record, and bootable ones with their catalog damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bootlib/LegacyBoot.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UINT8>;

constexpr size_t kSector = 2048;

// Returns what the command prints, or an empty string if it can't be started. The exit status is
// dropped, so callers judge by the output or by the files that should now exist.
std::string Shell(const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Out;
  char Buffer[512];
  while (fgets(Buffer, sizeof(Buffer), Pipe) != nullptr)
    Out += Buffer;
  pclose(Pipe);
  return Out;
}

Bytes ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const fs::path &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
}

// xorriso's verdict: the first boot image of the catalog it loaded is marked bootable.
bool XorrisoSaysBootable(const fs::path &Iso) {
  // Error text is discarded, so a disc xorriso can't make sense of simply yields a report without
  // an image line, which ends in false below.
  std::istringstream Report(Shell("xorriso -indev '" + Iso.string() + "' -report_el_torito plain 2>/dev/null"));
  for (std::string Line; std::getline(Report, Line);) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (Line.rfind("El Torito boot img", 0) != 0) continue;
    // After the colon come the image number, the platform and the y or n flag, separated by runs
    // of blanks that the stream extraction skips.
    std::istringstream Fields(Line.substr(Line.find(':') + 1));
    std::string Number, Platform, Bootable;
    Fields >> Number >> Platform >> Bootable;
    return Bootable == "y";
  }
  return false;
}

// Our verdict over the same bytes, reading only within the disc.
bool WeSayBootable(const Bytes &Disc) {
  // The boot record is sector 17, so 18 whole sectors must be there before it may be read.
  if (Disc.size() < 18 * kSector) return false;
  UINT32 Catalog = 0;
  if (!ParseElToritoBootRecord(Disc.data() + 17 * kSector, kSector, &Catalog)) return false;
  // The product is taken in 64 bits because the pointer comes from the disc: 0x200000 * 2048 is
  // 2^32, which 32 bits would cut to 0 and let through.
  if ((UINT64)Catalog * kSector + kSector > Disc.size()) return false;
  return IsBootableCatalog(Disc.data() + (size_t)Catalog * kSector, kSector);
}

class BootlibLegacyElTorito : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here leaves Dir empty, which TearDown tests so that it removes nothing. The process
    // id in the name keeps parallel runs apart.
    if (Shell("command -v xorriso").empty()) GTEST_SKIP() << "xorriso is not installed (scripts/deps.sh)";
    Dir = fs::temp_directory_path() / ("qv-eltorito-" + std::to_string(::getpid()));
    fs::create_directories(Dir / "tree");
    WriteFile(Dir / "tree" / "boot.img", Bytes(kSector, 0xF4));
    WriteFile(Dir / "tree" / "readme.txt", Bytes{'q', 'v', '\n'});
    const std::string Tree = "'" + (Dir / "tree").string() + "'";
    // The load size counts 512-byte sectors: 4 * 512 = 2048, the whole of boot.img. The second
    // disc holds the same tree without -b and so has no boot record.
    Shell("xorriso -as mkisofs -quiet -o '" + (Dir / "boot.iso").string() +
          "' -b boot.img -no-emul-boot -boot-load-size 4 " + Tree + " 2>/dev/null");
    Shell("xorriso -as mkisofs -quiet -o '" + (Dir / "plain.iso").string() + "' " + Tree + " 2>/dev/null");
    // Shell reports no failure, so the images themselves are the proof that both commands worked.
    ASSERT_TRUE(fs::exists(Dir / "boot.iso") && fs::exists(Dir / "plain.iso"));
  }
  void TearDown() override {
    if (!Dir.empty()) fs::remove_all(Dir);
  }
  fs::path Dir;
};

TEST_F(BootlibLegacyElTorito, AgreesWithXorriso) {
  const Bytes Bootable = ReadFile(Dir / "boot.iso");
  UINT32 Catalog = 0;
  // xorriso chooses where the catalog goes, so its sector is read from the disc; the patches below
  // are placed relative to it.
  ASSERT_TRUE(ParseElToritoBootRecord(Bootable.data() + 17 * kSector, kSector, &Catalog));
  const size_t At = (size_t)Catalog * kSector;
  auto Patched = [&](size_t Offset, UINT8 Value) {
    Bytes Copy = Bootable;
    Copy[Offset] = Value;
    return Copy;
  };
  Bytes PastTheDisc = Bootable;
  const UINT32 Beyond = (UINT32)(Bootable.size() / kSector + 10);
  // Writes the pointer low byte first at offsets 71 to 74. For a disc of 290 sectors Beyond is
  // 300, or 0x12C, stored as 2C 01 00 00.
  for (int Byte = 0; Byte < 4; ++Byte)
    PastTheDisc[17 * kSector + 71 + Byte] = (UINT8)(Beyond >> (8 * Byte));
  // Each damaged disc changes a single field of the bootable one, so a wrong verdict points at the
  // check for that field.
  const struct {
    const char *Name;
    Bytes Disc;
    bool Expected;
  } Cases[] = {
      {"bootable", Bootable, true},
      {"no boot record", ReadFile(Dir / "plain.iso"), false},
      {"default entry not bootable", Patched(At + 32, 0x00), false},
      {"validation header id", Patched(At + 0, 0x00), false},
      {"validation key", Patched(At + 31, 0x00), false},
      {"boot system id", Patched(17 * kSector + 7, 'X'), false},
      {"catalog past the disc", PastTheDisc, false},
  };
  for (const auto &Case : Cases) {
    const fs::path Iso = Dir / "case.iso";
    WriteFile(Iso, Case.Disc);
    // xorriso is held to the expected value as well, so a wrong expectation in the table shows up
    // apart from a parser that disagrees.
    EXPECT_EQ(XorrisoSaysBootable(Iso), Case.Expected) << Case.Name << " (xorriso)";
    EXPECT_EQ(WeSayBootable(Case.Disc), Case.Expected) << Case.Name;
  }
}

TEST_F(BootlibLegacyElTorito, ShortBuffersAreRefused) {
  const Bytes Bootable = ReadFile(Dir / "boot.iso");
  UINT32 Catalog = 0;
  // The pointer takes bytes 71 to 74, so 75 bytes are the least that hold it. The boot flag at
  // catalog offset 32 likewise needs 33. The data is valid in both cases, so the size alone
  // decides.
  EXPECT_FALSE(ParseElToritoBootRecord(Bootable.data() + 17 * kSector, 74, &Catalog));
  ASSERT_TRUE(ParseElToritoBootRecord(Bootable.data() + 17 * kSector, 75, &Catalog));
  EXPECT_FALSE(IsBootableCatalog(Bootable.data() + (size_t)Catalog * kSector, 32));
  EXPECT_TRUE(IsBootableCatalog(Bootable.data() + (size_t)Catalog * kSector, 33));
}

} // namespace
