// The partition-table readers against disks made by sgdisk, sfdisk and xorriso, judged by those tools'
// own reading of the same disks, plus damaged tables that must be refused or bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <unistd.h>

#include "HostFiles.h"
#include "kit/Crc32.h"
#include "storage/PartitionTable.h"

namespace qv::host {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::Shell;
using test::WriteFile;

// Builds partitioned images with sgdisk, sfdisk, mkfs.vfat and xorriso, loads them into a
// MemoryDisk and hands its callback device to the readers under test. The resulting PartitionScan
// is compared either with what the same tool prints about the same image or with the status and
// notes a damaged table must give. Damage is done by patching bytes in memory; for GPT the CRCs
// are then recomputed where the test aims at a check behind them. The fixtures share a scratch
// directory per process, which must exist before an image is made and is removed after each test.
bool HaveTool(const char *Name) { return !Shell(std::string("command -v ") + Name).empty(); }

// The top byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by
// 24 as an int would run into the sign bit. There is no bounds check: At + 3 must lie inside B.
uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}
// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Le64(const std::vector<uint8_t> &B, size_t At) { return Le32(B, At) | uint64_t(Le32(B, At + 4)) << 32; }
void PutLe16(std::vector<uint8_t> &B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}
void PutLe32(std::vector<uint8_t> &B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    B[At + I] = uint8_t(V >> (8 * I));
}
void PutLe64(std::vector<uint8_t> &B, size_t At, uint64_t V) {
  PutLe32(B, At, uint32_t(V));
  PutLe32(B, At + 4, uint32_t(V >> 32));
}

// The buffer holds 36 characters and the terminator. The first three fields print as integers and
// Data4 byte by byte, in upper case, because the result is compared as a string with sgdisk's
// output.
std::string GuidText(const EFI_GUID &G) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// Cuts each UTF-16 unit down to one char, so it is right only for ASCII names such as those
// MakeGptDisk writes.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

std::string NotesText(const PartitionScan &Scan) {
  std::string Text;
  for (const std::string &Note : Scan.Notes)
    Text += Note + "\n";
  return Text;
}

// Looks for a fragment inside any one note, so a test can name the reason it expects without
// fixing the whole wording.
bool HasNote(const PartitionScan &Scan, const std::string &Part) {
  for (const std::string &Note : Scan.Notes) {
    if (Note.find(Part) != std::string::npos) return true;
  }
  return false;
}

// A disk held in memory; Reads counts callback calls so a test can see the work stay bounded.
struct MemoryDisk {
  std::vector<uint8_t> Bytes;
  uint32_t BlockSize = 512;
  size_t Reads = 0;

  // The callback captures this, so the MemoryDisk must outlive the device and stay where it is.
  // The last member is the last LBA, not a count: 8 MiB of 512-byte blocks gives 16383, and Bytes
  // must hold at least one block.
  BlockReaderDevice Device() {
    return {[this](uint64_t Lba, uint32_t Blocks, uint8_t *Out) {
              // Counted before the range check, so refused reads count as work too.
              ++Reads;
              const uint64_t Offset = Lba * BlockSize, Size = uint64_t(Blocks) * BlockSize;
              // A request that runs past the end fails as a whole; nothing is copied into Out.
              if (Offset + Size > Bytes.size()) return false;
              std::memcpy(Out, Bytes.data() + Offset, Size);
              return true;
            },
            BlockSize, Bytes.size() / BlockSize - 1};
  }
};

// Makes a header's CRCs match its (possibly patched) fields, so a test reaches the check it aims at.
void RefreshGptCrcs(std::vector<uint8_t> &Disk, uint64_t HeaderLba) {
  // Offsets within the header: 12 header size, 16 header CRC, 72 array LBA, 80 entry count, 84
  // entry size, 88 array CRC. The array CRC is itself covered by the header CRC, so it has to be
  // written first.
  const size_t At = HeaderLba * 512;
  const uint64_t ArrayAt = Le64(Disk, At + 72) * 512;
  const uint64_t ArrayBytes = uint64_t(Le32(Disk, At + 80)) * Le32(Disk, At + 84);
  // An array that claims to reach past the disk cannot be summed, so its CRC stays stale. With
  // 0x01000000 entries of 128 bytes the claim is 2 GiB on an 8 MiB disk.
  if (ArrayAt + ArrayBytes <= Disk.size()) PutLe32(Disk, At + 88, CalculateCrc32(&Disk[ArrayAt], ArrayBytes));
  // Keeps the summed range within one block when the size field is itself the damage: 91 is summed
  // as 92 and 513 as 512, while the field keeps its bad value.
  const uint32_t HeaderSize = std::clamp<uint32_t>(Le32(Disk, At + 12), 92, 512);
  // The header CRC is defined over the header with its own CRC field zero, so the old value must
  // be cleared before summing.
  PutLe32(Disk, At + 16, 0);
  PutLe32(Disk, At + 16, CalculateCrc32(&Disk[At], HeaderSize));
}

// Gives each test an empty scratch directory and holds the sgdisk helpers. The MBR and El Torito
// fixtures build on it.
class PartitionTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's images.
    Dir = fs::path(QV_BUILD_DIR) / "tmp" / ("PartitionTableTest." + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Path(const std::string &Name) const { return (Dir / Name).string(); }

  // Three GPT partitions, in entry slots 1, 2 and 5, with names, types and an attribute bit.
  std::string MakeGptDisk(const std::string &Name, const std::string &Size = "8M") {
    const std::string Image = Path(Name);
    Shell("truncate -s " + Size + " " + Image);
    // A start of 0 lets sgdisk choose, so partition 1 covers 2048 to 4095 and partition 2 follows
    // it; 5:0:0 takes the space that is left. Slots 3 and 4 stay empty, which shows whether a
    // reader reports the slot number or just counts the partitions it found.
    Shell("sgdisk -n 1:2048:+1M -t 1:ef00 -c 1:'EFI system' -n 2:0:+1M -t 2:8300 -c 2:'Linux root' -A 2:set:2 "
          "-n 5:0:0 -t 5:0700 -c 5:Data " +
          Image);
    return Image;
  }

  // sgdisk -v's verdict on a disk: true when it found nothing wrong.
  static bool SgdiskFindsNoProblem(const std::string &Image) {
    // Both the search for bad words and the closing line are needed: output that is empty, for
    // instance because sgdisk did not run, has no bad word in it but must not count as a good
    // disk.
    const std::string Text = Shell("sgdisk -v " + Image);
    for (const char *Bad : {"ERROR", "CRC", "Creating new GPT", "Caution: invalid", "Problem:"}) {
      if (Text.find(Bad) != std::string::npos) return false;
    }
    return Text.find("No problems found") != std::string::npos;
  }

  // Our GPT partitions must be exactly what `sgdisk -i N` says about the slots we name.
  static void ExpectMatchesSgdisk(const PartitionScan &Scan, const std::string &Image, std::vector<uint32_t> Slots) {
    // Guards the indexing below. A failed ASSERT leaves this helper only, and the calling test
    // goes on after it.
    ASSERT_EQ(Scan.Partitions.size(), Slots.size());
    for (size_t Index = 0; Index < Slots.size(); ++Index) {
      const Partition &Part = Scan.Partitions[Index];
      const std::string Info = Shell("sgdisk -i " + std::to_string(Slots[Index]) + " " + Image);
      std::smatch M;
      // [^]* also crosses line ends, which a dot would not, so one expression picks the fields out
      // of the whole report in their printed order. M points into Info, so Info has to live as
      // long as M is used.
      ASSERT_TRUE(std::regex_search(Info, M,
                                    std::regex("GUID code: (\\S+)[^]*unique GUID: (\\S+)[^]*First sector: (\\d+)[^]*"
                                               "Last sector: (\\d+)[^]*Attribute flags: ([0-9A-F]+)[^]*"
                                               "Partition name: '([^']*)'")))
          << Info;
      EXPECT_EQ(Part.Kind, PartitionKind::Gpt);
      EXPECT_EQ(Part.Number, Slots[Index]);
      EXPECT_EQ(GuidText(Part.TypeGuid), M[1].str());
      EXPECT_EQ(GuidText(Part.UniqueGuid), M[2].str());
      EXPECT_EQ(Part.StartLba, std::stoull(M[3].str()));
      EXPECT_EQ(Part.EndLba, std::stoull(M[4].str()));
      // sgdisk prints the flags in hex. Slot 2, made with -A 2:set:2, has bit 2 set and so reads
      // as 4.
      EXPECT_EQ(Part.Attributes, std::stoull(M[5].str(), nullptr, 16));
      EXPECT_EQ(Narrow(Part.Name), M[6].str());
      EXPECT_EQ(Part.RawEntry.size(), 128u);
    }
  }

  fs::path Dir;
};

// --- GPT ---

TEST_F(PartitionTableTest, GptMatchesSgdisk) {
  const std::string Image = MakeGptDisk("gpt.img");
  // Makes sure the reference disk is good by sgdisk's own check before the reader is judged
  // against it.
  ASSERT_TRUE(SgdiskFindsNoProblem(Image));
  MemoryDisk Disk{ReadFile(Image)};
  const PartitionScan Scan = ReadPartitions(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found) << NotesText(Scan);
  EXPECT_TRUE(Scan.PrimaryGptValid && Scan.BackupGptValid);
  EXPECT_TRUE(Scan.Notes.empty());
  ExpectMatchesSgdisk(Scan, Image, {1, 2, 5});
  // Slot 1 has type ef00 and slot 2 type 8300, so the flag has to follow the type GUID.
  EXPECT_TRUE(Scan.Partitions[0].EfiSystemPartition);
  EXPECT_FALSE(Scan.Partitions[1].EfiSystemPartition);
  // The protective MBR is not a legacy table of its own.
  EXPECT_EQ(ReadMbr(Disk.Device()).Status, ScanStatus::NoTable);
}

TEST_F(PartitionTableTest, GptWithBadPrimaryHeaderUsesBackup) {
  const std::string Image = MakeGptDisk("gpt.img");
  const std::string Broken = Path("broken.img");
  std::vector<uint8_t> Bytes = ReadFile(Image);
  Bytes[512 + 60] ^= 0xFF; // inside the disk GUID: only the header CRC notices
  WriteFile(Broken, Bytes);
  // Confirms that sgdisk objects to the same damage.
  EXPECT_FALSE(SgdiskFindsNoProblem(Broken));

  MemoryDisk Disk{Bytes};
  const PartitionScan Scan = ReadGpt(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  EXPECT_FALSE(Scan.PrimaryGptValid);
  EXPECT_TRUE(Scan.BackupGptValid);
  EXPECT_TRUE(HasNote(Scan, "CRC32")) << NotesText(Scan);
  EXPECT_TRUE(HasNote(Scan, "using the backup"));
  // Compared with the undamaged Image: the backup must give the same three partitions the primary
  // described.
  ExpectMatchesSgdisk(Scan, Image, {1, 2, 5});
}

TEST_F(PartitionTableTest, GptWithBadPrimaryEntryArrayUsesBackup) {
  std::vector<uint8_t> Bytes = ReadFile(MakeGptDisk("gpt.img"));
  // The array starts at LBA 2 and an entry's name at byte 56. The header itself is untouched, so
  // its own CRC still holds and the mismatch shows up in the array CRC it stores.
  Bytes[2 * 512 + 56] ^= 0xFF; // a name character of entry 1 in the primary array
  MemoryDisk Disk{Bytes};
  const PartitionScan Scan = ReadGpt(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  EXPECT_FALSE(Scan.PrimaryGptValid);
  EXPECT_TRUE(HasNote(Scan, "entry array CRC32"));
  // The intact name proves the entries were taken from the backup array and not from the damaged
  // primary one.
  EXPECT_EQ(Narrow(Scan.Partitions[0].Name), "EFI system");
}

TEST_F(PartitionTableTest, GptWithBothHeadersBadHasNoPartitions) {
  std::vector<uint8_t> Bytes = ReadFile(MakeGptDisk("gpt.img"));
  Bytes[512 + 60] ^= 0xFF;
  // The backup header is the last block of the disk, hit here at the same field as the primary.
  Bytes[Bytes.size() - 512 + 60] ^= 0xFF;
  MemoryDisk Disk{Bytes};
  // GPT owns the disk through its protective MBR: no fallback to a legacy reading of it.
  const PartitionScan Scan = ReadPartitions(Disk.Device());
  EXPECT_EQ(Scan.Status, ScanStatus::BadTable);
  EXPECT_TRUE(Scan.Partitions.empty());
  EXPECT_FALSE(Scan.PrimaryGptValid || Scan.BackupGptValid);
  EXPECT_TRUE(HasNote(Scan, "primary GPT header invalid") && HasNote(Scan, "backup GPT header invalid"));
}

// Each damage is applied to both headers with their CRCs made to match, so only the aimed-at check can
// refuse the table.
TEST_F(PartitionTableTest, GptHeaderFieldChecks) {
  // One row per damage: Value is written at byte Offset of both headers, and Reason must then turn
  // up in the notes. Width has to be 4 or 8; another width would write nothing and leave a good
  // table.
  struct CASE {
    const char *Name;
    size_t Offset;
    int Width;
    uint64_t Value;
    const char *Reason;
  };
  // 8 MiB disk = 16384 blocks; the arrays are 128 entries of 128 bytes at LBA 2 and 16351.
  const CASE Cases[] = {
      {"entry size below 128", 84, 4, 64, "entry size invalid"},
      {"entry size not a multiple of 8", 84, 4, 132, "entry size invalid"},
      {"entry array beyond the disk", 80, 4, 8192, "outside the disk"}, // 2048 blocks: fits only at LBA 2
      {"entry array beyond the sane bound", 80, 4, 0x01000000, "too large"},
      {"header size below 92", 12, 4, 91, "header size"},
      {"header size above the block", 12, 4, 513, "header size"},
      {"revision 2.0", 8, 4, 0x00020000, "revision"},
      {"first usable after last usable", 40, 8, 16360, "usable LBA range"},
      {"last usable on the backup header", 48, 8, 16383, "usable LBA range"},
      {"entry array inside the usable range", 72, 8, 4096, "overlaps the usable range"},
  };
  // Read once and copied for each case, so the damages do not add up.
  const std::vector<uint8_t> Good = ReadFile(MakeGptDisk("gpt.img"));
  const uint64_t BackupLba = Good.size() / 512 - 1;
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Bytes = Good;
    for (uint64_t Lba : {uint64_t(1), BackupLba}) {
      if (Case.Width == 4) PutLe32(Bytes, Lba * 512 + Case.Offset, uint32_t(Case.Value));
      if (Case.Width == 8) PutLe64(Bytes, Lba * 512 + Case.Offset, Case.Value);
      // Runs after the patch, since it reads the patched fields to find out what to sum.
      RefreshGptCrcs(Bytes, Lba);
    }
    MemoryDisk Disk{Bytes};
    const PartitionScan Scan = ReadGpt(Disk.Device());
    EXPECT_EQ(Scan.Status, ScanStatus::BadTable);
    EXPECT_TRUE(Scan.Partitions.empty());
    // One of the two headers giving the reason is enough. With 8192 entries the array takes 2048
    // blocks: from LBA 2 it ends inside the disk, but from 16351 it would end at 18399 on a disk
    // of 16384 blocks, so the backup is the one refused for its range.
    EXPECT_TRUE(HasNote(Scan, Case.Reason)) << NotesText(Scan);
  }
}

TEST_F(PartitionTableTest, GptHeaderReadAtWrongLbaIsRefused) {
  std::vector<uint8_t> Bytes = ReadFile(MakeGptDisk("gpt.img"));
  // A copy of the backup header placed at LBA 1 carries MyLBA = last LBA.
  std::memcpy(&Bytes[512], &Bytes[Bytes.size() - 512], 512);
  // The copied header still has a matching CRC, because that sum does not depend on where the
  // header lies. Its MyLBA field is what gives it away.
  MemoryDisk Disk{Bytes};
  const PartitionScan Scan = ReadGpt(Disk.Device());
  EXPECT_FALSE(Scan.PrimaryGptValid);
  EXPECT_TRUE(HasNote(Scan, "MyLBA"));
  // The real backup is still in place, so the three partitions are found through it.
  EXPECT_EQ(Scan.Partitions.size(), 3u);
}

TEST_F(PartitionTableTest, GptEntriesOutsideUsableRangeOrOverlappingAreSkipped) {
  const std::string Image = MakeGptDisk("gpt.img");
  std::vector<uint8_t> Bytes = ReadFile(Image);
  const uint64_t BackupLba = Bytes.size() / 512 - 1;
  // The primary array is at LBA 2; the backup's place is read from its header. Both copies get the
  // same edits, so the outcome does not depend on which one is used.
  const uint64_t ArrayLbas[] = {2, Le64(Bytes, BackupLba * 512 + 72)};
  for (uint64_t ArrayLba : ArrayLbas) {
    // Entry N starts at (N - 1) * 128. Within an entry, the first LBA is at byte 32 and the last
    // LBA at byte 40.
    const size_t Entry2 = ArrayLba * 512 + 128, Entry5 = ArrayLba * 512 + 4 * 128;
    PutLe64(Bytes, Entry2 + 32, 3000);          // starts inside entry 1
    PutLe64(Bytes, Entry5 + 40, BackupLba - 1); // ends past LastUsableLBA, on the backup array
  }
  // Must follow the edits to both arrays. With stale CRCs the table would be refused before an
  // entry was looked at.
  RefreshGptCrcs(Bytes, 1);
  RefreshGptCrcs(Bytes, BackupLba);
  const std::string Broken = Path("broken.img");
  WriteFile(Broken, Bytes);
  EXPECT_FALSE(SgdiskFindsNoProblem(Broken));

  MemoryDisk Disk{Bytes};
  const PartitionScan Scan = ReadGpt(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  // A bad entry costs that entry, not the table: both headers stay valid and slot 1 is still
  // reported.
  EXPECT_TRUE(Scan.PrimaryGptValid && Scan.BackupGptValid);
  ExpectMatchesSgdisk(Scan, Image, {1});
  EXPECT_TRUE(HasNote(Scan, "GPT entry 2 skipped: overlaps entry 1"));
  EXPECT_TRUE(HasNote(Scan, "GPT entry 5 skipped: outside the usable range"));
}

TEST_F(PartitionTableTest, GptWithoutProtectiveMbrIsNotGpt) {
  std::vector<uint8_t> Bytes = ReadFile(MakeGptDisk("gpt.img"));
  // Breaks the 0x55 0xAA signature of block 0. Both GPT headers are still good, yet without the
  // protective MBR the reader must not look to them.
  Bytes[510] = 0;
  MemoryDisk Disk{Bytes};
  EXPECT_EQ(ReadGpt(Disk.Device()).Status, ScanStatus::NoTable);
}

// --- MBR ---

class MbrTest : public PartitionTableTest {
protected:
  // Two primaries, an extended partition holding two logicals, as sfdisk lays them out.
  std::string MakeMbrDisk() {
    const std::string Image = Path("mbr.img");
    Shell("truncate -s 32M " + Image);
    // The escaped line ends are for the shell's printf, which feeds sfdisk one line per partition.
    // The extended partition covers 18432 to 59391, and the last two lines fall inside it, so they
    // become logicals 5 and 6.
    Shell("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=8192, type=ef, bootable\\n"
          "start=10240, size=8192, type=83\\nstart=18432, size=40960, type=5\\n"
          "start=20480, size=4096, type=83\\nstart=26624, size=8192, type=7\\n' | sfdisk -q " +
          Image);
    return Image;
  }

  static void ExpectMatchesSfdisk(const PartitionScan &Scan, const std::string &Image) {
    const nlohmann::json Table = nlohmann::json::parse(Shell("sfdisk --json " + Image))["partitiontable"];
    const uint32_t Signature = uint32_t(std::stoul(Table["id"].get<std::string>(), nullptr, 16));
    std::vector<nlohmann::json> Expected;
    for (const nlohmann::json &P : Table["partitions"]) {
      // Types 5, f and 85 are extended partitions, mere containers for logicals, which the reader
      // is not expected to list.
      if (P["type"] != "5" && P["type"] != "f" && P["type"] != "85") Expected.push_back(P);
    }
    ASSERT_EQ(Scan.Partitions.size(), Expected.size());
    for (size_t Index = 0; Index < Expected.size(); ++Index) {
      const Partition &Part = Scan.Partitions[Index];
      const nlohmann::json &P = Expected[Index];
      const std::string Node = P["node"];
      EXPECT_EQ(Part.Kind, PartitionKind::Mbr);
      // sfdisk names a partition by the image path with the number appended, so cutting off the
      // path leaves, for example, "5".
      EXPECT_EQ(std::to_string(Part.Number), Node.substr(Image.size()));
      EXPECT_EQ(Part.StartLba, P["start"].get<uint64_t>());
      EXPECT_EQ(Part.Blocks(), P["size"].get<uint64_t>());
      EXPECT_EQ(Part.OsType, std::stoul(P["type"].get<std::string>(), nullptr, 16));
      // sfdisk leaves the bootable key out for other partitions, hence the default of false.
      EXPECT_EQ(Part.BootIndicator == 0x80, P.value("bootable", false));
      EXPECT_EQ(Part.MbrSignature, Signature);
      ASSERT_EQ(Part.RawEntry.size(), 16u);
      // On disk a logical's start is relative to its EBR: logical 5 is stored as 2048 after the
      // EBR at 18432. The raw entry must nevertheless hold the absolute start, 20480.
      EXPECT_EQ(Le32(Part.RawEntry, 8), Part.StartLba);
    }
  }

  // The second EBR sfdisk wrote, the one describing logical 6.
  static constexpr size_t SECOND_EBR = (18432 + 6144) * 512;
};

TEST_F(MbrTest, PrimariesAndLogicalsMatchSfdisk) {
  const std::string Image = MakeMbrDisk();
  // Checks sfdisk's own verdict first, so a mismatch below points at the reader and not at the
  // image.
  ASSERT_NE(Shell("sfdisk -V " + Image).find("No errors detected"), std::string::npos);
  MemoryDisk Disk{ReadFile(Image)};
  const PartitionScan Scan = ReadPartitions(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  EXPECT_TRUE(Scan.Notes.empty());
  ExpectMatchesSfdisk(Scan, Image);
  EXPECT_TRUE(Scan.Partitions[0].EfiSystemPartition);
}

TEST_F(MbrTest, EbrLoopIsCut) {
  MemoryDisk Disk{ReadFile(MakeMbrDisk())};
  // Proves that an EBR really sits at SECOND_EBR before it is patched; a different layout by
  // sfdisk would stop the test here.
  ASSERT_EQ(Disk.Bytes[SECOND_EBR + 510], 0x55);
  // The second EBR's link points back at the first EBR.
  const size_t Link = SECOND_EBR + 446 + 16;
  Disk.Bytes[Link + 4] = 0x05;
  // Links count from the start of the extended partition, so 0 leads back to block 18432, where
  // the first EBR is. The size of 1 keeps the record from looking empty.
  PutLe32(Disk.Bytes, Link + 8, 0);
  PutLe32(Disk.Bytes, Link + 12, 1);
  const PartitionScan Scan = ReadMbr(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  EXPECT_TRUE(HasNote(Scan, "loops"));
  ASSERT_EQ(Scan.Partitions.size(), 4u); // each logical once
  EXPECT_EQ(Scan.Partitions[3].Number, 6u);
  // The MBR and two EBRs are what there is to read, so a count below 10 shows the walk stopped
  // soon after the loop closed.
  EXPECT_LT(Disk.Reads, 10u);
}

TEST_F(MbrTest, LongEbrChainIsBounded) {
  // 300 EBRs, each describing a one-block logical partition right after it and linking to the next.
  constexpr uint32_t Links = 300;
  // 602 sectors: the MBR, one unused sector, then an EBR and its one-block logical for each of the
  // 300 links.
  MemoryDisk Disk{std::vector<uint8_t>((2 + 2 * Links) * 512)};
  // Fills one 16-byte record (type at byte 4, start at 8, size at 12) and signs the sector, so a
  // sector becomes a valid MBR or EBR with its first record.
  auto Record = [&](size_t Sector, int Slot, uint8_t Type, uint32_t Start, uint32_t Size) {
    const size_t At = Sector * 512 + 446 + 16 * Slot;
    Disk.Bytes[At + 4] = Type;
    PutLe32(Disk.Bytes, At + 8, Start);
    PutLe32(Disk.Bytes, At + 12, Size);
    PutLe16(Disk.Bytes, Sector * 512 + 510, 0xAA55);
  };
  Record(0, 0, 0x0F, 2, 2 * Links);
  for (uint32_t Link = 0; Link < Links; ++Link) {
    Record(2 + 2 * Link, 0, 0x83, 1, 1);
    // The logical above starts relative to its own EBR, but the link counts from the extended
    // partition at sector 2. For Link 0 it stores 2, meaning sector 4, the next EBR. The last EBR
    // gets no link, which ends the chain.
    if (Link + 1 < Links) Record(2 + 2 * Link, 1, 0x05, 2 * (Link + 1), 2);
  }
  const PartitionScan Scan = ReadMbr(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  EXPECT_EQ(Scan.Partitions.size(), 128u);
  // Logicals are numbered from 5, so the 128th is number 132.
  EXPECT_EQ(Scan.Partitions.back().Number, 4u + 128u);
  EXPECT_TRUE(HasNote(Scan, "longer than 128"));
}

// Primaries that overlap (sfdisk's verifier objects too) or leave the disk are skipped.
TEST_F(MbrTest, BadPrimariesAreSkipped) {
  const std::string Image = Path("overlap.img");
  Shell("truncate -s 1M " + Image); // 2048 blocks
  std::vector<uint8_t> Bytes = ReadFile(Image);
  struct RECORD {
    uint32_t Start, Size;
  };
  // Blocks 100 to 199 are good, 150 to 249 overlap them, 1000 to 2999 leave the 2048-block disk,
  // and 300 to 399 are good again. Slots 1 and 4 survive and keep their slot numbers.
  const RECORD Records[] = {{100, 100}, {150, 100}, {1000, 2000}, {300, 100}};
  for (int Slot = 0; Slot < 4; ++Slot) {
    Bytes[446 + 16 * Slot + 4] = 0x83;
    PutLe32(Bytes, 446 + 16 * Slot + 8, Records[Slot].Start);
    PutLe32(Bytes, 446 + 16 * Slot + 12, Records[Slot].Size);
  }
  PutLe16(Bytes, 510, 0xAA55);
  WriteFile(Image, Bytes);
  const std::string Verdict = Shell("sfdisk -V " + Image);
  EXPECT_NE(Verdict.find("overlaps"), std::string::npos) << Verdict;

  MemoryDisk Disk{Bytes};
  const PartitionScan Scan = ReadMbr(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  ASSERT_EQ(Scan.Partitions.size(), 2u);
  EXPECT_EQ(Scan.Partitions[0].Number, 1u);
  EXPECT_EQ(Scan.Partitions[1].Number, 4u);
  EXPECT_TRUE(HasNote(Scan, "partition 2 skipped: overlaps"));
  EXPECT_TRUE(HasNote(Scan, "partition 3 skipped: lies outside the disk"));
}

TEST_F(MbrTest, FatSuperfloppyIsNotAPartitionTable) {
  const std::string Image = Path("fat.img");
  Shell("mkfs.vfat -C " + Image + " 8192");
  MemoryDisk Disk{ReadFile(Image)};
  // A FAT boot sector ends in the same signature as an MBR, so the reader cannot decide by the
  // signature alone.
  ASSERT_EQ(Disk.Bytes[510], 0x55);
  EXPECT_EQ(ReadPartitions(Disk.Device()).Status, ScanStatus::NoTable);
}

// --- El Torito ---

class ElToritoTest : public PartitionTableTest {
protected:
  // The base set-up comes first because TearDown runs, and removes Dir, even when the test is
  // skipped here.
  void SetUp() override {
    PartitionTableTest::SetUp();
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  }

  // A BIOS no-emulation image as the default entry and a 1.44 MB FAT image in an EFI section.
  std::string MakeIso() {
    const std::string Root = Path("root"), Iso = Path("cd.iso");
    fs::create_directories(Root);
    Shell("head -c 2048 /dev/zero > " + Root + "/bios.img");
    Shell("mkfs.vfat -C " + Root + "/efi.img 1440");
    // -b makes the default entry, loading 4 sectors of 512 bytes, which is one CD block.
    // -eltorito-alt-boot then opens a new section that -e fills with the EFI image.
    Shell("xorriso -as mkisofs -quiet -o " + Iso + " -b bios.img -no-emul-boot -boot-load-size 4 " +
          "-eltorito-alt-boot -e efi.img -no-emul-boot " + Root);
    return Iso;
  }
};

TEST_F(ElToritoTest, CatalogMatchesXorriso) {
  const std::string Iso = MakeIso();
  const std::string Report = Shell("xorriso -indev " + Iso + " -report_el_torito plain");
  const std::regex Line(
      "El Torito boot img :\\s+(\\d+)\\s+(\\S+)\\s+(\\S)\\s+(\\S+)\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+(\\d+)");
  std::vector<std::smatch> Images;
  // Each match points into Report, so Report must stay unchanged while Images is in use.
  for (auto It = std::sregex_iterator(Report.begin(), Report.end(), Line); It != std::sregex_iterator(); ++It)
    Images.push_back(*It);
  ASSERT_EQ(Images.size(), 2u) << Report;

  MemoryDisk Disk{ReadFile(Iso), 2048};
  const PartitionScan Scan = ReadPartitions(Disk.Device());
  ASSERT_EQ(Scan.Status, ScanStatus::Found);
  ASSERT_EQ(Scan.Partitions.size(), 2u);
  const std::map<std::string, uint8_t> Platforms = {{"BIOS", 0x00}, {"UEFI", 0xEF}};
  for (size_t Index = 0; Index < 2; ++Index) {
    const Partition &Part = Scan.Partitions[Index];
    const std::smatch &M = Images[Index];
    EXPECT_EQ(Part.Kind, PartitionKind::ElTorito);
    EXPECT_EQ(Part.Number, std::stoul(M[1].str()) - 1); // xorriso counts from 1, CDROM() from 0
    EXPECT_EQ(Part.PlatformId, Platforms.at(M[2].str()));
    EXPECT_EQ(M[3].str(), "y");
    EXPECT_EQ(M[4].str(), "none");
    EXPECT_EQ(Part.MediaType, 0);
    EXPECT_EQ(Part.SectorCount, std::stoul(M[5].str()));
    EXPECT_EQ(Part.Rba, std::stoul(M[6].str()));
    EXPECT_EQ(Part.StartLba, Part.Rba);
    // The catalog counts 512-byte sectors but the disc has 2048-byte blocks, so the size is
    // rounded up: 4 sectors make 1 block, and the 1440 KiB image's 2880 sectors make 720.
    EXPECT_EQ(Part.Blocks(), (Part.SectorCount * 512u + 2047) / 2048);
  }
  EXPECT_TRUE(Scan.Partitions[1].EfiSystemPartition);
  EXPECT_EQ(Scan.Partitions[1].Blocks(), 720u);
  // The same bytes seen as a 512-byte-block disk hold no El Torito catalog.
  MemoryDisk Small{Disk.Bytes, 512};
  EXPECT_EQ(ReadElTorito(Small.Device()).Status, ScanStatus::NoTable);
}

TEST_F(ElToritoTest, DamagedCatalogIsRefusedOrTrimmed) {
  const std::vector<uint8_t> Good = ReadFile(MakeIso());
  // The boot record descriptor is sector 17 of the disc and holds the catalog's block number at
  // byte 0x47.
  const size_t Catalog = Le32(Good, 17 * 2048 + 0x47) * 2048;
  // The validation entry keeps its 16-bit checksum at byte 28 and the key bytes right after it.
  // Writing back just the low half keeps the checksum and zeroes the key.
  const uint32_t Checksum = Le32(Good, Catalog + 28) & 0xFFFF;
  // The catalog consists of 32-byte entries: validation at 0, default at 32, section header at 64
  // and the EFI entry at 96. Damage to one image entry drops that entry, while damage to the
  // validation entry costs the whole catalog.
  struct CASE {
    const char *Name;
    size_t Offset;
    uint32_t Value; // written as a 32-bit value
    ScanStatus Status;
    size_t Partitions;
  };
  const CASE Cases[] = {
      {"catalog pointer past the disc", 17 * 2048 + 0x47, 0x00FFFFFF, ScanStatus::BadTable, 0},
      {"validation checksum broken", Catalog + 4, 0x12345678, ScanStatus::BadTable, 0},
      {"validation key missing", Catalog + 28, Checksum, ScanStatus::BadTable, 0},
      {"default entry image past the disc", Catalog + 32 + 8, 0x00FFFFFF, ScanStatus::Found, 1},
      {"EFI entry not bootable", Catalog + 96, 0, ScanStatus::Found, 1},
      {"no section header", Catalog + 64, 0, ScanStatus::Found, 1},
      {"boot system id not El Torito", 17 * 2048 + 7, 0x4F4E, ScanStatus::NoTable, 0},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MemoryDisk Disk{Good, 2048};
    PutLe32(Disk.Bytes, Case.Offset, Case.Value);
    const PartitionScan Scan = ReadElTorito(Disk.Device());
    EXPECT_EQ(Scan.Status, Case.Status);
    EXPECT_EQ(Scan.Partitions.size(), Case.Partitions);
  }
}

// --- Shared reading ---

TEST_F(PartitionTableTest, FailingReadsAndBadGeometryAreReported) {
  MemoryDisk Disk{ReadFile(MakeGptDisk("gpt.img"))};
  BlockReaderDevice Failing = Disk.Device();
  // The geometry stays good, so the failure can only come from the reads.
  Failing.Read = [](uint64_t, uint32_t, uint8_t *) { return false; };
  EXPECT_EQ(ReadGpt(Failing).Status, ScanStatus::ReadError);
  EXPECT_EQ(ReadMbr(Failing).Status, ScanStatus::ReadError);
  BlockReaderDevice OddBlocks = Disk.Device();
  OddBlocks.BlockSize = 520;
  EXPECT_EQ(ReadMbr(OddBlocks).Status, ScanStatus::BadDevice);
  // The same odd block size is BadDevice to ReadMbr but NoTable to ReadGpt, so a caller cannot
  // expect one status from both.
  EXPECT_EQ(ReadGpt(OddBlocks).Status, ScanStatus::NoTable);
}

} // namespace
} // namespace qv::host
