// The recovery partition probe against disks made by the real tools (sfdisk, mkntfs, ntfslabel), and
// its guards against malformed MBR, NTFS, TCG Level 0 and boot table bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "BootOptionBytes.h"
#include "KitFixture.h"
#include "RecoveryProbe.h"
#include "devices/TcgDiscovery.h"
#include "kit/DevicePathText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One MBR partition holding an NTFS volume made by mkntfs; partition start and sizes in blocks.
const char *const kImageScript = R"SH(
set -e
cd "$1"
ntfs() { # name cluster block type start label [relabel]
  name=$1 c=$2 s=$3 t=$4 start=$5 label=$6 relabel=$7
  total=$((16 * 1024 * 1024)); pbytes=$((total - start * s))
  rm -f $name.img $name.part
  truncate -s $total $name.img
  # sfdisk counts 512-byte sectors on a file and stores the numbers as given: for 4096-byte
  # blocks they are then counts of those blocks.
  printf 'label: dos\nstart=%s, size=%s, type=%s\n' $start $((pbytes / s)) $t | sfdisk -q $name.img
  truncate -s $pbytes $name.part
  mkntfs -F -Q -q -L "$label" -c $c -s $s -p $start -H 0 -S 0 $name.part >/dev/null 2>&1
  if [ -n "$relabel" ]; then ntfslabel -f $name.part "$relabel"; fi
  dd if=$name.part of=$name.img bs=1M seek=$((start * s)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f $name.part
}
ntfs c512 512 512 7 2048 QV_RECOVERY
ntfs c1024 1024 512 7 2048 QV_RECOVERY
ntfs c4096 4096 512 7 2048 QV_RECOVERY
ntfs c65536 65536 512 7 2048 QV_RECOVERY
ntfs linux 4096 512 83 2048 QV_RECOVERY
ntfs s4096 4096 4096 7 256 QV_RECOVERY
ntfs relabelled 4096 512 7 2048 QV_RECOVERY QV_RECOVERY1
ntfs data 4096 512 7 2048 DATA
ntfs fat32type 4096 512 c 2048 QV_RECOVERY
)SH";

// The directory sits in the build tree and is the same for each test process, so images made once
// are reused. SetUpTestSuite creates it before Disk reads from it.
std::string ImageDir() { return std::string(QV_BUILD_DIR) + "/partition-restore-images"; }

// Opening at the end makes tellg give the file size, so the buffer is allocated once. If the file
// cannot be opened, tellg gives -1, and the vector constructor throws on that size, which fails
// the test.
Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  Bytes Out(size_t(In.tellg()));
  In.seekg(0);
  In.read(reinterpret_cast<char *>(Out.data()), std::streamsize(Out.size()));
  return Out;
}

// A disk image as the probe reads it; every read must be whole blocks inside the disk.
struct ImageDisk {
  Bytes Image;
  // Must be the block size the image was made for, since Lba values and the partition start in the
  // MBR count in this unit.
  UINT32 BlockSize;
  std::vector<std::pair<EFI_LBA, UINTN>> Reads;

  // Static because the reader takes a plain function pointer; the disk itself comes back through
  // Context, which Reader() sets to this.
  static EFI_STATUS Read(VOID *Context, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    auto *Self = static_cast<ImageDisk *>(Context);
    Self->Reads.emplace_back(Lba, Size);
    EXPECT_EQ(Size % Self->BlockSize, 0u);
    // The end of the read is compared in bytes. A read past the image both fails the test and
    // returns an error, so a probe that copes with the error still does not pass.
    if ((Lba + Size / Self->BlockSize) * Self->BlockSize > Self->Image.size()) {
      ADD_FAILURE() << "read past the disk at LBA " << Lba;
      return EFI_DEVICE_ERROR;
    }
    std::memcpy(Buffer, Self->Image.data() + Lba * Self->BlockSize, Size);
    return EFI_SUCCESS;
  }
  // The reader keeps a pointer to this object, so the ImageDisk must outlive it and stay where it
  // is. The third value is the last valid block, not the count: 16 MiB in 512-byte blocks gives
  // 32767.
  QV_DISK_READER Reader() { return {this, BlockSize, Image.size() / BlockSize - 1, Read}; }
};

class PartitionRestoreProbe : public KitFixture {
protected:
  // Each test runs in a process of its own, several at once: one makes the images under the lock,
  // the others find them made from the same script.
  static void SetUpTestSuite() {
    const std::string Dir = ImageDir();
    ASSERT_EQ(std::system(("mkdir -p '" + Dir + "'").c_str()), 0);
    // The process id keeps processes that start together from overwriting each other's script,
    // which is written before the lock is taken.
    const std::string Mine = "make.sh." + std::to_string(getpid());
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the shell compares or runs it.
    std::ofstream(Dir + "/" + Mine) << kImageScript;
    // make.sh doubles as the mark of a finished build. It is removed first and moved into place
    // only after the script succeeds, so an interrupted or failed run leaves no mark and the next
    // process builds again. A changed script differs under cmp and also forces a rebuild.
    const std::string Command = "cd '" + Dir + "' && flock lock sh -c 'if cmp -s " + Mine + " make.sh; then rm " +
                                Mine + "; else rm -f make.sh && bash " + Mine + " . && mv " + Mine + " make.sh; fi'";
    ASSERT_EQ(std::system(Command.c_str()), 0);
  }

  // Each call loads a fresh copy, so a test may alter the bytes without touching the shared file.
  // The expected size is the total that the image script sets.
  ImageDisk Disk(const std::string &Name, UINT32 BlockSize = 512) {
    ImageDisk D{ReadFile(ImageDir() + "/" + Name + ".img"), BlockSize, {}};
    EXPECT_EQ(D.Image.size(), 16u * 1024 * 1024) << Name;
    return D;
  }
};

// Every cluster size mkntfs offers the recovery volume, both partition types, 4096-byte blocks:
// the record found is the volume record (its "FILE" header at the offset the probe computed), and
// it carries the label.
TEST_F(PartitionRestoreProbe, FindsTheLabelledVolumeOnRealDisks) {
  const struct {
    const char *Name;
    UINT32 BlockSize;
    // Counted in blocks of the case's own size: 2048 * 512 and 256 * 4096 both put the volume at 1
    // MiB.
    UINT32 Start;
  } Cases[] = {
      {"c512", 512, 2048},   {"c1024", 512, 2048}, {"c4096", 512, 2048},
      {"c65536", 512, 2048}, {"linux", 512, 2048}, {"s4096", 4096, 256},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ImageDisk D = Disk(Case.Name, Case.BlockSize);
    const UINT8 *Boot = D.Image.data() + Case.Start * Case.BlockSize;
    QV_NTFS_RECORD_READ Where;
    // The boot sector is taken straight from the image here, so a wrong position shows up apart
    // from faults in the MBR walk, which FindRecoveryVolume covers below.
    ASSERT_TRUE(LocateNtfsVolumeRecord(Boot, Case.BlockSize, Case.Start, Case.BlockSize,
                                       D.Image.size() / Case.BlockSize - 1, &Where));
    // Where.Lba counts from the start of the disk, not of the partition, and RecordOffset is a
    // byte offset within the data read from there.
    const UINT8 *Record = D.Image.data() + Where.Lba * Case.BlockSize + Where.RecordOffset;
    EXPECT_EQ(std::memcmp(Record, "FILE", 4), 0);
    EXPECT_EQ(Where.Size % Case.BlockSize, 0u);
    // The read is rounded to whole blocks, so it may be larger than the record but must still
    // cover all of it.
    EXPECT_GE(Where.Size, Where.RecordOffset + Where.RecordSize);

    QV_DISK_READER Reader = D.Reader();
    UINT32 Start = 0;
    ASSERT_EQ(FindRecoveryVolume(&Reader, &Start), EFI_SUCCESS);
    EXPECT_EQ(Start, Case.Start);
  }
}

// Each image misses on one point: "relabelled" has the wanted label only as a prefix, "data" has
// another label, and "fat32type" has the right label under a partition type that is not accepted.
TEST_F(PartitionRestoreProbe, OtherLabelsAndPartitionTypesAreNotTaken) {
  for (const char *Name : {"relabelled", "data", "fat32type"}) {
    SCOPED_TRACE(Name);
    ImageDisk D = Disk(Name);
    QV_DISK_READER Reader = D.Reader();
    // A marker value, so the check after the call shows that Start is left alone when nothing is
    // found.
    UINT32 Start = 0xAAAA;
    EXPECT_EQ(FindRecoveryVolume(&Reader, &Start), EFI_NOT_FOUND);
    EXPECT_EQ(Start, 0xAAAAu);
  }
}

// The second MBR entry is reached when the first is not NTFS, and a read that fails skips only
// that entry.
TEST_F(PartitionRestoreProbe, WalksPastEntriesThatDoNotQualify) {
  ImageDisk D = Disk("c4096");
  // The partition table starts at 0x1BE with 16-byte entries; within an entry the type is at byte
  // 4 and the little-endian start block at byte 8.
  UINT8 *Entries = D.Image.data() + 0x1BE;
  // The copy has to come before the edits below, or entry 2 would take over the changed start as
  // well.
  std::memcpy(Entries + 16, Entries, 16); // entry 2: the NTFS volume
  Entries[4] = 0x07;                      // entry 1: NTFS type, but a start with no volume behind it
  // The start bytes 00 08 become 40 00, so the start drops from 2048 to 64, in the gap before the
  // volume where the script puts no file system.
  Entries[8] = 0x40;
  Entries[9] = 0x00;
  QV_DISK_READER Reader = D.Reader();
  UINT32 Start = 0;
  ASSERT_EQ(FindRecoveryVolume(&Reader, &Start), EFI_SUCCESS);
  EXPECT_EQ(Start, 2048u);
}

// Fills in only the fields that locate the MFT, each little-endian. The rest stays zero, including
// the OEM name and the end signature, so the tests below also require that LocateNtfsVolumeRecord
// does not depend on those.
Bytes BootSector(UINT16 BytesPerSector, UINT8 SectorsPerCluster, UINT64 MftCluster, UINT8 RecordField) {
  Bytes B(512, 0);
  B[0x0B] = UINT8(BytesPerSector);
  B[0x0C] = UINT8(BytesPerSector >> 8);
  B[0x0D] = SectorsPerCluster;
  for (int I = 0; I < 8; ++I)
    B[0x30 + I] = UINT8(MftCluster >> (8 * I));
  // A positive value counts clusters; a negative one is an exponent, giving 2 to the power of its
  // absolute value in bytes. 0xF6 is -10, so 1024 bytes.
  B[0x40] = RecordField;
  B[0x41] = 0x55; // unread: the record size is one signed byte
  return B;
}

// The volume record is number 3, so its byte position is the MFT start plus three record sizes,
// added to the partition start. In the first case cluster 4 of 8 sectors is sector 32, and 3 *
// 1024 bytes are 6 more sectors, giving block 100 + 32 + 6 = 138.
TEST_F(PartitionRestoreProbe, RecordPositionFollowsTheNtfsRule) {
  const struct {
    const char *What;
    Bytes Boot;
    UINT32 BlockSize;
    EFI_LBA Lba;
    UINTN Size, RecordOffset, RecordSize;
  } Cases[] = {
      // 0xF6: 1024-byte records, 2 sectors each: record 3 lies 6 sectors after the MFT start.
      {"F6 on 512-byte sectors", BootSector(512, 8, 4, 0xF6), 512, 100 + 32 + 6, 1024, 0, 1024},
      // +1: one 1024-byte cluster, not record 0 as 1 / 2 sectors per cluster would give.
      {"one cluster of 1024", BootSector(512, 2, 16, 0x01), 512, 100 + 32 + 6, 1024, 0, 1024},
      {"two clusters of 512", BootSector(512, 1, 32, 0x02), 512, 100 + 32 + 6, 1024, 0, 1024},
      // A 1024-byte record on 4096-byte blocks starts inside a block; the read is one whole block.
      {"inside a 4096-byte block", BootSector(4096, 1, 4, 0xF6), 4096, 100 + 4, 4096, 3072, 1024},
      {"4 MiB record", BootSector(512, 1, 0, 0xEA), 512, 100 + 3 * 8192, 0x400000, 0, 0x400000},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    QV_NTFS_RECORD_READ Where;
    // The partition starts at block 100 throughout, and the last block is set high enough that it
    // refuses none of these cases.
    ASSERT_TRUE(LocateNtfsVolumeRecord(Case.Boot.data(), Case.Boot.size(), 100, Case.BlockSize, 1u << 30, &Where));
    EXPECT_EQ(Where.Lba, Case.Lba);
    EXPECT_EQ(Where.Size, Case.Size);
    EXPECT_EQ(Where.RecordOffset, Case.RecordOffset);
    EXPECT_EQ(Where.RecordSize, Case.RecordSize);
  }
}

// The size limits are tried just outside: 0xE9 is -23, a record of 8 MiB, while 0xEA in the test
// above is exactly 4 MiB and accepted. 0x80 is -128, an exponent too large to shift a 32-bit value
// by. In the two overflow cases the last block is the largest 64-bit value, so that limit cannot
// be what refuses them.
TEST_F(PartitionRestoreProbe, MalformedBootSectorsAreSkipped) {
  const struct {
    const char *What;
    Bytes Boot;
    EFI_LBA Start, LastBlock;
  } Cases[] = {
      {"no bytes per sector", BootSector(0, 8, 4, 0xF6), 100, 1u << 20},
      {"bytes per sector not a power of two", BootSector(768, 8, 4, 0xF6), 100, 1u << 20},
      {"bytes per sector below 256", BootSector(128, 8, 4, 0xF6), 100, 1u << 20},
      {"bytes per sector above 4096", BootSector(8192, 8, 4, 0xF6), 100, 1u << 20},
      {"no sectors per cluster", BootSector(512, 0, 4, 0xF6), 100, 1u << 20},
      {"record size 0", BootSector(512, 8, 4, 0x00), 100, 1u << 20},
      {"record above 4 MiB by exponent", BootSector(512, 8, 4, 0xE9), 100, 1u << 30},
      {"record exponent past 31", BootSector(512, 8, 4, 0x80), 100, 1u << 30},
      {"record above 4 MiB in clusters", BootSector(4096, 128, 4, 0x7F), 100, 1u << 30},
      {"MFT cluster overflows", BootSector(4096, 128, 1ull << 62, 0xF6), 100, ~0ull},
      {"partition start overflows", BootSector(512, 8, 4, 0xF6), ~0ull / 256, ~0ull},
      {"record past the last block", BootSector(512, 8, 4, 0xF6), 100, 100 + 32 + 6},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    QV_NTFS_RECORD_READ Where = {};
    EXPECT_FALSE(LocateNtfsVolumeRecord(Case.Boot.data(), Case.Boot.size(), Case.Start, 512, Case.LastBlock, &Where));
  }
  // The same sector as in the "past the last block" case. Its record takes blocks 138 and 139, so
  // a disk ending at 139 is just large enough and one ending at 138 is not.
  const Bytes Good = BootSector(512, 8, 4, 0xF6);
  QV_NTFS_RECORD_READ Where;
  EXPECT_TRUE(LocateNtfsVolumeRecord(Good.data(), Good.size(), 100, 512, 100 + 32 + 7, &Where));
  // With 0x40 bytes the buffer ends just before the record size field at offset 0x40.
  EXPECT_FALSE(LocateNtfsVolumeRecord(Good.data(), 0x40, 100, 512, 1u << 20, &Where)) << "sector too short";
}

// Each refused entry fails for one reason. Entry 0 has an accepted type but start 0, entry 1 has a
// start on the disk but the wrong type, and entry 2 has type 0x83, which the "linux" image shows
// is accepted, but starts beyond block 4095.
TEST_F(PartitionRestoreProbe, MbrEntriesNeedATypeAndAStartOnTheDisk) {
  Bytes Mbr(512, 0);
  auto Entry = [&](int I, UINT8 Type, UINT32 Start) {
    Mbr[0x1BE + 16 * I + 4] = Type;
    // Copies the value in host byte order, which matches the MBR only on a little-endian machine.
    std::memcpy(&Mbr[0x1BE + 16 * I + 8], &Start, 4);
  };
  Entry(0, 0x07, 0);    // no start
  Entry(1, 0xEE, 1);    // GPT protective
  Entry(2, 0x83, 5000); // past LastBlock
  Entry(3, 0x07, 4095); // the last block itself
  UINT32 Start = 0;
  EXPECT_FALSE(GetMbrRecoveryCandidate(Mbr.data(), 512, 0, 4095, &Start));
  EXPECT_FALSE(GetMbrRecoveryCandidate(Mbr.data(), 512, 1, 4095, &Start));
  EXPECT_FALSE(GetMbrRecoveryCandidate(Mbr.data(), 512, 2, 4095, &Start));
  EXPECT_TRUE(GetMbrRecoveryCandidate(Mbr.data(), 512, 3, 4095, &Start));
  EXPECT_EQ(Start, 4095u);
  // One byte short of a full sector is refused even though entry 3 lies wholly inside the buffer.
  EXPECT_FALSE(GetMbrRecoveryCandidate(Mbr.data(), 511, 3, 4095, &Start));
  // The table has four entries; index 4 would begin at 0x1FE and run past the end of the sector.
  EXPECT_FALSE(GetMbrRecoveryCandidate(Mbr.data(), 512, 4, 4095, &Start));
}

// Writes each code unit low byte first, the order in which NTFS stores names. No terminator is
// added; callers append one where they need it.
Bytes Utf16(const std::u16string &Text) {
  Bytes B;
  for (char16_t C : Text) {
    B.push_back(UINT8(C));
    B.push_back(UINT8(C >> 8));
  }
  return B;
}

TEST_F(PartitionRestoreProbe, LabelPatternNeedsItsZeroAndMayStartAtAnyByte) {
  // The zero is appended as a character because a string built from a literal stops before its
  // terminator. Eleven letters and the zero make 12 units, or 24 bytes.
  const Bytes Label = Utf16(std::u16string(u"QV_RECOVERY") + u'\0');
  ASSERT_EQ(Label.size(), QV_RECOVERY_LABEL_SIZE);
  // Offsets 1 and 7 put the label on odd addresses, so a search in steps of two bytes would miss
  // it.
  for (size_t Offset : {0u, 1u, 7u}) {
    Bytes Record(Offset, 0xEE);
    Record.insert(Record.end(), Label.begin(), Label.end());
    EXPECT_TRUE(ContainsRecoveryLabel(Record.data(), Record.size())) << Offset;
    // Dropping one byte removes half of the terminating zero, so the text alone must not count as
    // a match.
    EXPECT_FALSE(ContainsRecoveryLabel(Record.data(), Record.size() - 1)) << "cut short at " << Offset;
  }
  for (const char16_t *Other : {u"QV_RECOVERY1", u"QV_RECOVERX", u"qv_recovery"}) {
    Bytes Record = Utf16(Other);
    // The zero padding gives each name its terminator, so only the text itself can cause the
    // refusal: one letter more, one letter different, or lower case.
    Record.resize(64, 0);
    // Twelve units can be read from each literal: the first has 12 letters, the others 11 and
    // their zero. c_str() then ends the message at that zero.
    EXPECT_FALSE(ContainsRecoveryLabel(Record.data(), Record.size())) << std::string(Other, Other + 12).c_str();
  }
}

// Level 0 Discovery as the emulated drive builds it, then with codes and lengths changed.
Bytes Discovery(UINT8 LockingFlags, bool OpalV2 = true) {
  qv::host::TcgFeatures F;
  // Bit 0 means locking is supported and bit 1 that it is enabled, so 0x03 sets both.
  F.LockingFlags = LockingFlags;
  F.OpalV2 = OpalV2;
  return qv::host::BuildTcgLevel0Discovery(F);
}

// Descriptors follow a 48-byte header. Each has a big-endian code, a version byte and a length
// byte that does not count those four bytes, hence the step of 4 plus length. If the code is
// absent the test is marked failed and 0 is returned, as ASSERT macros cannot be used in a
// function that returns a value.
size_t DescriptorOffset(const Bytes &Reply, UINT16 Code) {
  for (size_t Offset = 48; Offset + 4 <= Reply.size(); Offset += 4 + Reply[Offset + 3]) {
    if (((Reply[Offset] << 8) | Reply[Offset + 1]) == Code) return Offset;
  }
  ADD_FAILURE() << "no descriptor " << Code;
  return 0;
}

// Received is separate from the buffer size so that a caller can pass a shorter count. Features is
// looked at only after a successful parse.
bool Locked(const Bytes &Reply, size_t Received) {
  QV_TCG_LEVEL0_FEATURES Features;
  return ParseTcgLevel0(Reply.data(), Received, &Features) && IsLockedSelfEncryptingDrive(&Features);
}

TEST_F(PartitionRestoreProbe, LockedDriveNeedsASubsystemAndLockingEnabled) {
  EXPECT_TRUE(Locked(Discovery(0x03), Discovery(0x03).size()));
  EXPECT_FALSE(Locked(Discovery(0x01), Discovery(0x01).size())) << "supported, not enabled";
  EXPECT_FALSE(Locked(Discovery(0x02), Discovery(0x02).size())) << "enabled, not supported";
  EXPECT_FALSE(Locked(Discovery(0x03, false), Discovery(0x03, false).size())) << "no Opal or Pyrite";
  // Only the code of the Opal 2.0 descriptor is rewritten; the locking flags stay at 0x03. The
  // result therefore depends on whether the new code counts as a subsystem, and of these 0x0100
  // must not.
  for (UINT16 Code : {0x0200, 0x0301, 0x0302, 0x0303, 0x0100}) {
    Bytes Reply = Discovery(0x03);
    const size_t Opal = DescriptorOffset(Reply, 0x0203);
    Reply[Opal] = UINT8(Code >> 8);
    Reply[Opal + 1] = UINT8(Code);
    EXPECT_EQ(Locked(Reply, Reply.size()), Code != 0x0100) << std::hex << Code;
  }
}

TEST_F(PartitionRestoreProbe, TruncatedDiscoveryRepliesDoNotQualify) {
  const Bytes Good = Discovery(0x03);
  QV_TCG_LEVEL0_FEATURES Features;
  EXPECT_FALSE(ParseTcgLevel0(Good.data(), 47, &Features)) << "shorter than the header";
  // The first four bytes hold the length of what follows them, so with one byte fewer received the
  // reply claims more than there is.
  EXPECT_FALSE(ParseTcgLevel0(Good.data(), Good.size() - 1, &Features)) << "length past the received bytes";

  Bytes LongDescriptor = Good;
  // Byte 3 of a descriptor is its length. It now claims 240 data bytes, and the whole reply must
  // be refused rather than the parser following it past the end.
  LongDescriptor[DescriptorOffset(Good, 0x0203) + 3] = 0xF0;
  EXPECT_FALSE(ParseTcgLevel0(LongDescriptor.data(), LongDescriptor.size(), &Features));

  // Opal 2.0 and then the Locking descriptor with no data byte, the reply ending after its header.
  auto Reply = [&](std::initializer_list<UINT8> Descriptors) {
    Bytes R(Good.begin(), Good.begin() + 48);
    R.insert(R.end(), Descriptors);
    // The length field does not count its own four bytes. The bare reply has 48 + 8 = 56 bytes and
    // so stores 52.
    const UINT32 Length = UINT32(R.size() - 4);
    R[0] = UINT8(Length >> 24), R[1] = UINT8(Length >> 16), R[2] = UINT8(Length >> 8), R[3] = UINT8(Length);
    return R;
  };
  const Bytes Bare = Reply({0x02, 0x03, 0x10, 0x00, 0x00, 0x02, 0x10, 0x00});
  EXPECT_FALSE(ParseTcgLevel0(Bare.data(), Bare.size(), &Features));
  // The same two descriptors with one data byte for Locking, holding both flags. The Opal
  // descriptor still has length 0, so its presence alone is enough.
  const Bytes WithData = Reply({0x02, 0x03, 0x10, 0x00, 0x00, 0x02, 0x10, 0x01, 0x03});
  EXPECT_TRUE(ParseTcgLevel0(WithData.data(), WithData.size(), &Features));
  EXPECT_TRUE(IsLockedSelfEncryptingDrive(&Features));
}

TEST_F(PartitionRestoreProbe, SupportedProtocolListIsBounded) {
  // Six reserved bytes, a big-endian count of 3, then the protocols 0x00, 0x01 and 0xEE. 0xEE
  // comes last so that cutting off one byte removes exactly that entry.
  const Bytes List = {0, 0, 0, 0, 0, 0, 0x00, 0x03, 0x00, 0x01, 0xEE};
  EXPECT_TRUE(ListsSecurityProtocol(List.data(), List.size(), 0x01));
  EXPECT_FALSE(ListsSecurityProtocol(List.data(), List.size(), 0x02));
  EXPECT_FALSE(ListsSecurityProtocol(List.data(), List.size() - 1, 0xEE)) << "list past the received bytes";
  EXPECT_FALSE(ListsSecurityProtocol(List.data(), 7, 0x01)) << "shorter than the header";
}

// Fields not passed stay zero. In these tables Ibv1 holds the port number with 0x10 as the SATA
// port flag, and Ibv2 the multiplier port, 0xFFFF meaning none.
BBS_TABLE Entry(UINT32 Bus, UINT32 Device, UINT32 Function, UINT8 Class, UINT8 SubClass, UINT32 Ibv1, UINT32 Ibv2) {
  BBS_TABLE E = {};
  E.Bus = Bus, E.Device = Device, E.Function = Function, E.Class = Class, E.SubClass = SubClass;
  E.IBV1 = Ibv1, E.IBV2 = Ibv2;
  return E;
}

TEST_F(PartitionRestoreProbe, BootTableEntryOfTheDisk) {
  // Slots not filled below are all zero and must not be chosen for a SATA or NVMe path.
  std::vector<BBS_TABLE> Table(24);
  Table[2] = Entry(0, 0x1F, 2, 1, 6, 0x10 | 1, 0xFFFF); // SATA port 1
  // Stands before the direct port 0 entry on purpose of order: a match on the port number alone
  // would return 3 where the first case expects 4.
  Table[3] = Entry(0, 0x1F, 2, 1, 6, 0x10 | 0, 0x0002); // port 0 behind multiplier port 2
  Table[4] = Entry(0, 0x1F, 2, 1, 6, 0x10 | 0, 0xFFFF); // port 0
  Table[5] = Entry(0, 0x03, 0, 1, 8, 0, 0);             // NVMe
  Table[6] = Entry(0, 0x1F, 2, 1, 6, 0x00 | 3, 0xFFFF); // no SATA port flag
  // Other differs from Ahci only in the bus number, so the bus has to be part of the comparison.
  const QV_PCI_LOCATION Ahci = {0, 0x1F, 2}, Nvme = {0, 0x03, 0}, Other = {1, 0x1F, 2};
  const struct {
    const char *Path;
    const QV_PCI_LOCATION *Pci;
    // The number of entries the call may use. The VenHw path maps to index 21, which is valid with
    // 22 entries and refused with 21.
    size_t Count;
    int Index; // -1: none
  } Cases[] = {
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", &Ahci, 24, 4},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", &Ahci, 24, 2},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x2,0x0)", &Ahci, 24, 3},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)", &Ahci, 24, -1},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", &Other, 24, -1},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", nullptr, 24, -1},
      {"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", &Nvme, 24, 5},
      {"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", &Ahci, 24, -1},
      {"VenHw(12345678-1234-1234-1234-123456789ABC)", nullptr, 22, 21},
      {"VenHw(12345678-1234-1234-1234-123456789ABC)", nullptr, 21, -1},
      {"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)", &Ahci, 24, -1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const Bytes Path = qv::host::test::PathBytes(Case.Path);
    UINT16 Index = 0xBEEF;
    const BOOLEAN Found = ChooseBbsIndex(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), Path.size(),
                                         Case.Pci, Table.data(), Case.Count, &Index);
    // Folds both results into one number, so a path that is wrongly matched shows which index was
    // picked.
    EXPECT_EQ(Found ? int(Index) : -1, Case.Index);
  }
  const Bytes Sata = qv::host::test::PathBytes("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  UINT16 Index = 0;
  EXPECT_FALSE(ChooseBbsIndex(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Sata.data()), Sata.size(), &Ahci,
                              nullptr, 24, &Index))
      << "no table";
  // The SATA node cut off by the buffer's end, then a node length below 4: neither is read.
  EXPECT_FALSE(ChooseBbsIndex(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Sata.data()), Sata.size() - 8, &Ahci,
                              Table.data(), 24, &Index));
  Bytes Broken = Sata;
  // Byte 2 is the low byte of the first node's length. A length of 2 is less than the 4-byte node
  // header, so stepping by it would land inside the same node.
  Broken[2] = 2;
  EXPECT_FALSE(ChooseBbsIndex(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Broken.data()), Broken.size(), &Ahci,
                              Table.data(), 24, &Index));
}

} // namespace
