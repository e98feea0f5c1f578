// The partition driver on disks made by sgdisk and sfdisk: the children it creates are judged by those
// tools' own reading of the disks, and each child's Block I/O and Disk I/O must stay inside its window.
#include <nlohmann/json.hpp>

#include "StorageDriversFixture.h"
#include "runtime/HostText.h"

namespace qv::host::test {
namespace {

// Every test makes an image, installs it with AddDisk and runs ConnectController, then inspects
// the handles that ChildrenOf returns. The table tests compare device paths, partition records and
// tags with values parsed from tool output. The window tests use the second GPT child and check it
// through the parent's Disk I/O, where offsets count from the start of the disk, so a wrong window
// start can't hide by being wrong in both directions. Child handles are good only until the disk
// is disconnected.
std::string Hex(uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

using PartitionDriverTest = StorageDriversTest;

TEST_F(PartitionDriverTest, GptChildrenMatchSgdisk) {
  std::string Image = MakeGptDisk(BootTree());
  EFI_HANDLE Disk = AddDisk(Image);
  // The last argument makes the connect recursive, so the FAT driver is offered the new children
  // in the same call. The file system check below depends on that.
  ASSERT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Children = Partitions.ChildrenOf(Disk);
  ASSERT_EQ(Children.size(), 2u);

  for (uint32_t Number = 1; Number <= 2; ++Number) {
    SCOPED_TRACE(Number);
    std::string Info = RunTool("sgdisk -i " + std::to_string(Number) + " " + Image).Output;
    std::string Guid = ToolField(Info, "Partition unique GUID");
    uint64_t First = std::stoull(ToolField(Info, "First sector"));
    // The field reads like "81920 sectors"; stoull stops at the space.
    uint64_t Size = std::stoull(ToolField(Info, "Partition size"));
    EFI_HANDLE Child = Children[Number - 1];
    // For partition 1 the text ends in ",0x800,0x14000)": start 2048 and size 81920, in capitals
    // without padding.
    EXPECT_EQ(PathText(Child), std::string(kSataPath) + "/HD(" + std::to_string(Number) + ",GPT," + Guid + "," +
                                   Hex(First) + "," + Hex(Size) + ")");

    auto *Part = Get<EFI_PARTITION_INFO_PROTOCOL>(Child);
    ASSERT_NE(Part, nullptr);
    EXPECT_EQ(Part->Revision, EFI_PARTITION_INFO_PROTOCOL_REVISION);
    EXPECT_EQ(Part->Type, PARTITION_TYPE_GPT);
    EXPECT_EQ(GuidText(Part->Info.Gpt.UniquePartitionGUID), Guid);
    EXPECT_EQ(GuidText(Part->Info.Gpt.PartitionTypeGUID), ToolField(Info, "Partition GUID code"));
    EXPECT_EQ(Part->Info.Gpt.StartingLBA, First);
    // The ending block is inclusive: 2048 + 81920 - 1 = 83967 for the ESP.
    EXPECT_EQ(Part->Info.Gpt.EndingLBA, First + Size - 1);
    bool Esp = Number == 1;
    // The ESP is marked in two ways, by this field and by the type GUID installed on its handle,
    // and the other partition must have neither.
    EXPECT_EQ(Part->System, Esp ? 1 : 0);
    EXPECT_EQ(Has(Child, gEfiPartTypeSystemPartGuid), Esp);
    // Only the ESP carries a FAT volume, so only it gets a file system.
    EXPECT_EQ(Has(Child, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid), Esp);

    auto *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL>(Child);
    ASSERT_NE(BlockIo, nullptr);
    EXPECT_TRUE(BlockIo->Media->LogicalPartition);
    // A child counts its blocks from zero, so the 81920 sectors of partition 1 end at 81919
    // wherever the partition starts.
    EXPECT_EQ(BlockIo->Media->LastBlock, Size - 1);
    EXPECT_EQ(BlockIo->Media->MediaId, Disks[0]->Media.MediaId);
    EXPECT_TRUE(Has(Child, EFI_DISK_IO_PROTOCOL::Guid));
  }
  EXPECT_FALSE(Has(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));

  // The driver holds the disk: connecting again makes no second set of children.
  (void)Bs->ConnectController(Disk, nullptr, nullptr, TRUE);
  // Compares the handles themselves, so children that were torn down and made anew would fail even
  // if their number were the same.
  EXPECT_EQ(Partitions.ChildrenOf(Disk), Children);
}

TEST_F(PartitionDriverTest, MbrChildrenMatchSfdisk) {
  std::string Image = (Dir / "mbr.img").string();
  std::ofstream(Image).close();
  fs::resize_file(Image, 16u << 20);
  // The doubled backslashes leave the newlines to the shell's printf. The extended entry at 14336
  // has no size and takes the rest of the disk, and the last entry lies inside it, so it becomes a
  // logical partition.
  Expect(RunTool("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=8192, type=c\\n"
                 "start=10240, size=4096, type=83\\nstart=14336, type=5\\nstart=16384, size=4096, type=83\\n' | "
                 "sfdisk " +
                 Image));
  // 4096 KiB fill the first partition's 8192 sectors. One sector per cluster gives about 8,000
  // clusters, inside the FAT16 range.
  Expect(RunTool("mkfs.fat -F 16 -s 1 --offset 2048 " + Image + " 4096"));
  EFI_HANDLE Disk = AddDisk(Image);
  ASSERT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);

  // sfdisk's own numbering: primaries by slot, logicals from 5; the extended container gets no child.
  nlohmann::json Table = nlohmann::json::parse(RunTool("sfdisk --json " + Image).Output)["partitiontable"];
  std::vector<EFI_HANDLE> Children = Partitions.ChildrenOf(Disk);
  std::vector<nlohmann::json> Expected;
  for (const auto &Entry : Table["partitions"]) {
    // sfdisk writes the type as bare hex text, so this is a string compare. Entries 1, 2 and 5
    // remain.
    if (Entry["type"] != "5") Expected.push_back(Entry);
  }
  ASSERT_EQ(Children.size(), Expected.size());
  for (size_t I = 0; I < Children.size(); ++I) {
    const nlohmann::json &Entry = Expected[I];
    std::string Node = Entry["node"];
    // The node is the image path followed by the number, so "mbr.img5" leaves "5". This needs an
    // image name that doesn't end in a digit, since sfdisk then puts a "p" between them.
    std::string Number = Node.substr(Image.size());
    uint64_t Start = Entry["start"], Size = Entry["size"];
    SCOPED_TRACE(Node);
    EXPECT_EQ(PathText(Children[I]), std::string(kSataPath) + "/HD(" + Number + ",MBR," + std::string(Table["id"]) +
                                         "," + Hex(Start) + "," + Hex(Size) + ")");
    auto *Part = Get<EFI_PARTITION_INFO_PROTOCOL>(Children[I]);
    ASSERT_NE(Part, nullptr);
    EXPECT_EQ(Part->Type, PARTITION_TYPE_MBR);
    EXPECT_EQ(Part->System, 0);
    EXPECT_EQ(Part->Info.Mbr.OSIndicator, std::stoul(std::string(Entry["type"]), nullptr, 16));
    // The field is four little-endian bytes. The top one is made unsigned before the shift so that
    // it can't reach the sign bit of an int.
    uint32_t RecordStart = Part->Info.Mbr.StartingLBA[0] | Part->Info.Mbr.StartingLBA[1] << 8 |
                           Part->Info.Mbr.StartingLBA[2] << 16 | uint32_t(Part->Info.Mbr.StartingLBA[3]) << 24;
    // The start must count from the beginning of the disk even for the logical partition. Its
    // on-disk record is relative to its own table at 14336 and holds 2048, while 16384 is expected
    // here.
    EXPECT_EQ(RecordStart, Start);
  }
  EXPECT_TRUE(Has(Children[0], EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));
  // Type c holds a FAT volume but isn't an ESP, so a file system alone must not bring the system
  // partition tag.
  EXPECT_FALSE(Has(Children[0], gEfiPartTypeSystemPartGuid));
}

TEST_F(PartitionDriverTest, DiskWithoutTableGetsNoChildren) {
  std::string Image = (Dir / "blank.img").string();
  std::ofstream(Image).close();
  // The extended file reads as zeros, so there is neither an MBR signature nor a GPT header to
  // find.
  fs::resize_file(Image, 4u << 20);
  EFI_HANDLE Disk = AddDisk(Image);
  EXPECT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_TRUE(Partitions.ChildrenOf(Disk).empty());
  // Nothing is left held, so another driver may still take the disk.
  for (const EFI_GUID *Guid : {&EFI_BLOCK_IO_PROTOCOL::Guid, &EFI_DISK_IO_PROTOCOL::Guid}) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(Bs->OpenProtocolInformation(Disk, Guid, &Entries, &Count), EFI_SUCCESS);
    for (UINTN I = 0; I < Count; ++I)
      EXPECT_EQ(Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER, 0u);
    (void)Bs->FreePool(Entries);
  }
}

TEST_F(PartitionDriverTest, DisconnectRemovesChildrenAndReconnectMakesThemAgain) {
  EFI_HANDLE Disk = AddDisk(MakeGptDisk({}));
  ASSERT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Before = Partitions.ChildrenOf(Disk);
  // Taken as text before the disconnect, because the child handles don't survive it. The new
  // children may have other handles, so the path is what gets compared at the end.
  std::string FirstPath = PathText(Before[0]);
  ASSERT_EQ(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Partitions.ChildrenOf(Disk).empty());
  for (EFI_HANDLE Child : Before)
    EXPECT_FALSE(Has(Child, EFI_BLOCK_IO_PROTOCOL::Guid));
  ASSERT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  ASSERT_EQ(Partitions.ChildrenOf(Disk).size(), 2u);
  EXPECT_EQ(PathText(Partitions.ChildrenOf(Disk)[0]), FirstPath);
}

// The second partition is unformatted, so these tests may write anywhere in it.
class PartitionWindowTest : public StorageDriversTest {
protected:
  void SetUp() override {
    StorageDriversTest::SetUp();
    Image = MakeGptDisk({});
    Disk = AddDisk(Image);
    ASSERT_EQ(Bs->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // Guards the index below. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_EQ(Partitions.ChildrenOf(Disk).size(), 2u);
    Child = Partitions.ChildrenOf(Disk)[1];
    BlockIo = Get<EFI_BLOCK_IO_PROTOCOL>(Child);
    DiskIo = Get<EFI_DISK_IO_PROTOCOL>(Child);
    Start = Get<EFI_PARTITION_INFO_PROTOCOL>(Child)->Info.Gpt.StartingLBA;
  }
  std::vector<uint8_t> ParentBytes(uint64_t Offset, size_t Size) {
    std::vector<uint8_t> Bytes(Size);
    // Media id 1 is the one TestDisk starts with, so this helper works only while a test hasn't
    // changed the parent's id.
    EXPECT_EQ(Disks[0]->DiskIo()->ReadDisk(Disks[0]->DiskIo(), 1, Offset, Size, Bytes.data()), EFI_SUCCESS);
    return Bytes;
  }
  std::string Image;
  EFI_HANDLE Disk = nullptr, Child = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  uint64_t Start = 0;
};

TEST_F(PartitionWindowTest, BlocksLandAtTheWindowOffsetAndStayInside) {
  const EFI_LBA Last = BlockIo->Media->LastBlock;
  std::vector<uint8_t> Data = Pattern(1024, 7);
  // Two blocks from Last - 1 fill the window exactly to its end. Block n of the child lies at byte
  // (Start + n) * 512 of the disk.
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, 1, Last - 1, Data.size(), Data.data()), EFI_SUCCESS);
  EXPECT_EQ(ParentBytes((Start + Last - 1) * 512, 1024), Data);
  std::vector<uint8_t> Back(1024);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 1, Last - 1, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Data);

  struct CASE {
    const char *Name;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool NullBuffer;
    EFI_STATUS Expected;
  };
  // Each row runs as a read and as a write and must give the same status for both. The overrunning
  // row starts on a valid block, yet the whole transfer must be refused.
  const CASE Cases[] = {
      {"past the last block", 1, Last + 1, 512, false, EFI_INVALID_PARAMETER},
      {"running over the end", 1, Last, 1024, false, EFI_INVALID_PARAMETER},
      {"partial block", 1, 0, 100, false, EFI_BAD_BUFFER_SIZE},
      {"stale media id", 2, 0, 512, false, EFI_MEDIA_CHANGED},
      {"null buffer", 1, 0, 512, true, EFI_INVALID_PARAMETER},
      {"empty transfer", 1, Last + 5, 0, false, EFI_SUCCESS},
  };
  std::vector<uint8_t> Buffer(1024);
  // The first two rows would touch the sector right after the window if they were let through, so
  // its contents are saved before they run.
  std::vector<uint8_t> After = ParentBytes((Start + Last + 1) * 512, 1024);
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VOID *Target = Case.NullBuffer ? nullptr : Buffer.data();
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Target), Case.Expected);
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Target), Case.Expected);
  }
  // Nothing leaked past the window onto what follows it (the backup GPT).
  EXPECT_EQ(ParentBytes((Start + Last + 1) * 512, 1024), After);
}

TEST_F(PartitionWindowTest, DiskIoReadModifyWritesPartialBlocks) {
  const uint64_t Offset = 510; // two bytes of block 0, all of block 1, part of block 2
  std::vector<uint8_t> Before = ParentBytes(Start * 512, 2048);
  // With the offset this covers bytes 510 to 1539: the last two of block 0, blocks 1 and 2 whole,
  // and the first four of block 3. The 2048 bytes saved above hold all four blocks, so damage to
  // the neighbouring bytes shows too.
  std::vector<uint8_t> Data = Pattern(1030, 9);
  ASSERT_EQ(DiskIo->WriteDisk(DiskIo, 1, Offset, Data.size(), Data.data()), EFI_SUCCESS);
  std::vector<uint8_t> Expected = Before;
  std::copy(Data.begin(), Data.end(), Expected.begin() + Offset);
  EXPECT_EQ(ParentBytes(Start * 512, 2048), Expected);

  std::vector<uint8_t> Back(1030);
  ASSERT_EQ(DiskIo->ReadDisk(DiskIo, 1, Offset, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Data);
  const uint64_t WindowBytes = (BlockIo->Media->LastBlock + 1) * 512;
  // Four of these eight bytes lie past the window, so the whole read is refused; the next read
  // ends exactly at the edge and is allowed.
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, WindowBytes - 4, 8, Back.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, 1, WindowBytes - 4, 4, Back.data()), EFI_SUCCESS);
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, 2, 0, 4, Back.data()), EFI_MEDIA_CHANGED);
}

TEST_F(PartitionWindowTest, ChangedParentMediumFailsTheChild) {
  std::vector<uint8_t> Buffer(512);
  // Changes the parent only. The calls below pass the id the child still reports, and the child
  // must not answer as if the medium were the same.
  Disks[0]->Media.MediaId = 2;
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, 3, 5, Buffer.data()), EFI_MEDIA_CHANGED);
  Disks[0]->Media.MediaPresent = FALSE;
  // Id 2 matches the parent's current medium, so only the missing medium can explain the failure.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 2, 0, 512, Buffer.data()), EFI_NO_MEDIA);
}

} // namespace
} // namespace qv::host::test
