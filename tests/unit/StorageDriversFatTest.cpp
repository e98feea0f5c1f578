// The FAT driver on an ESP that mkfs.fat made and mcopy filled, reached through the partition driver's
// child as firmware would: what it reads must equal what the tools put there, and what it writes must
// read back with mtools and pass fsck.fat.
#include <set>

#include "StorageDriversFixture.h"
#include "core/DevicePathUtil.h"

namespace qv::host::test {
namespace {

// Runs the FAT driver on a GPT disk image built from a host directory, then compares its results
// with those of mtools and fsck.fat. SetUp fills Tree; Boot turns it into Image, attaches that as
// Disk, finds the partition handle Esp and opens Root, in that order. Tests work through Root or
// files opened from it, and Release undoes Boot so that tools can read the finished image. Some
// tests do Boot's steps themselves because they alter the image, wrap the disk or connect
// differently.
class FatDriverTest : public StorageDriversTest {
protected:
  void SetUp() override {
    StorageDriversTest::SetUp();
    struct stat Info;
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so without the built
    // application Tree stays unset and no test touches it.
    if (stat(kSampleApp, &Info) != 0) GTEST_SKIP() << "no " << kSampleApp << " (build the firmware tree)";
    Tree = BootTree();
  }
  // The image is made from Tree at this moment, so a test that adds files must write them before
  // calling. An ASSERT in here returns from Boot alone, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null Root.
  void Boot(bool ReadOnly = false) {
    Image = MakeGptDisk(Tree);
    Disk = AddDisk(Image, ReadOnly);
    Esp = ConnectEsp(Disk);
    ASSERT_NE(Esp, nullptr);
    Root = OpenRoot(Esp);
    ASSERT_NE(Root, nullptr);
  }
  // Lets go of every handle and of the disk, so the image is complete for the tools.
  void Release() {
    // Root must be closed first, because the driver refuses to let go of a volume that still has
    // open files and the disconnect below would then fail.
    if (Root != nullptr) ASSERT_EQ(Root->Close(Root), EFI_SUCCESS);
    Root = nullptr;
    ASSERT_EQ(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  }
  // Copies one file out of the image with mcopy and returns its bytes. A failed copy is recorded
  // as a test failure and yields an empty vector.
  std::vector<uint8_t> ToolRead(const std::string &Path) {
    fs::path Out = Dir / "extracted";
    // Removes the result of an earlier call, so old bytes cannot pass for the file asked for now.
    fs::remove(Out);
    TOOL_RESULT Result = RunTool("mcopy -n -i " + EspImage(Image) + " '::" + Path + "' " + Out.string());
    EXPECT_EQ(Result.Status, 0) << Path << ": " << Result.Output;
    return Result.Status == 0 ? ReadHostFile(Out) : std::vector<uint8_t>{};
  }
  // Asks three times: with no buffer to learn the size, with one byte too few, and with the exact
  // size. Each refusal must report the full size needed, so every caller also checks that part of
  // the GetInfo contract. Callers cast the returned bytes, so the vector has to outlive the record
  // pointer.
  std::vector<uint8_t> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type) {
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Bytes(Size);
    UINTN Short = Size - 1;
    EXPECT_EQ(File->GetInfo(File, &Type, &Short, Bytes.data()), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Short, Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Bytes.data()), EFI_SUCCESS);
    return Bytes;
  }

  fs::path Tree;
  std::string Image;
  EFI_HANDLE Disk = nullptr, Esp = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(FatDriverTest, BootLoaderReadsBackAndStartsFromItsFilePath) {
  Image = MakeGptDisk(Tree);
  Disk = AddDisk(Image);
  C->ConnectAll(); // as the boot manager does before ReadyToBoot
  ASSERT_EQ(Partitions.ChildrenOf(Disk).size(), 2u);
  Esp = Partitions.ChildrenOf(Disk)[0];
  Root = OpenRoot(Esp);
  ASSERT_NE(Root, nullptr);
  // Revision 2 of the protocol is the one that carries the Ex calls used in later tests.
  EXPECT_EQ(Root->Revision, EFI_FILE_PROTOCOL_REVISION2);
  EFI_FILE_PROTOCOL *File = OpenFile(Root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(ReadAll(File), ReadHostFile(kSampleApp));
  std::vector<uint8_t> FileInfo = Info(File, gEfiFileInfoGuid);
  auto *Record = reinterpret_cast<EFI_FILE_INFO *>(FileInfo.data());
  EXPECT_EQ(Record->FileSize, fs::file_size(kSampleApp));
  EXPECT_EQ(Narrow(Record->FileName), "BOOTX64.EFI");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
  Root = nullptr;

  // The whole path a boot option names: the child's device path, then the file.
  std::vector<uint8_t> Full(reinterpret_cast<const uint8_t *>(Get<EFI_DEVICE_PATH_PROTOCOL>(Esp)),
                            reinterpret_cast<const uint8_t *>(Get<EFI_DEVICE_PATH_PROTOCOL>(Esp)) +
                                DevicePathPrefixSize(Get<EFI_DEVICE_PATH_PROTOCOL>(Esp)));
  // A device path is read up to its end node, so the file node has to follow the partition's last
  // real node directly; that is why only the prefix of the child's path was copied.
  std::vector<uint8_t> FileNode = FilePathDevicePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
  Full.insert(Full.end(), FileNode.begin(), FileNode.end());
  EFI_HANDLE App = nullptr;
  // With no source buffer given, LoadImage has to find the file through the device path, and so
  // through the FAT driver.
  ASSERT_EQ(Bs->LoadImage(FALSE, C->CoreImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()),
                          nullptr, 0, &App),
            EFI_SUCCESS)
      << C->LastLoadError;
  // Without the Sample driver the application finds nothing to check and says so.
  EXPECT_EQ(Bs->StartImage(App, nullptr, nullptr), EFI_ABORTED);
  EXPECT_NE(C->Console.find("SampleApp: "), std::string::npos) << C->Console;
  // The test closed its own handles before loading, so a count of zero also shows that loading the
  // image left none open.
  EXPECT_EQ(Fat.OpenFiles(Esp), 0u);
}

TEST_F(FatDriverTest, WritesReadBackWithMtoolsAndPassFsck) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // Create is accepted only together with both read and write; OpenModesFollowTheFileProtocolRules
  // checks that leaving out write is refused.
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  // Neither this name nor the file's below fits the 8.3 form, so both need long-name entries that
  // mtools must be able to decode.
  EFI_FILE_PROTOCOL *Dir = OpenFile(Root, u"\\EFI\\Vendor Tools", Create, EFI_FILE_DIRECTORY);
  ASSERT_NE(Dir, nullptr);
  EFI_FILE_PROTOCOL *Notes = OpenFile(Dir, u"Release Notes.txt", Create);
  ASSERT_NE(Notes, nullptr);
  std::string Text = "written through EFI_FILE_PROTOCOL\r\n";
  UINTN Size = Text.size();
  ASSERT_EQ(Notes->Write(Notes, &Size, Text.data()), EFI_SUCCESS);
  EXPECT_EQ(Notes->Close(Notes), EFI_SUCCESS);
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);

  // A file larger than a few clusters, written in odd pieces, the second one through WriteEx.
  std::vector<uint8_t> Data = Pattern(300000, 3);
  EFI_FILE_PROTOCOL *Big = OpenFile(Root, u"DATA.BIN", Create);
  ASSERT_NE(Big, nullptr);
  // 123457 is 241 sectors of 512 bytes plus 65, so the second write starts in the middle of a
  // sector and must keep the 65 bytes already there.
  Size = 123457;
  ASSERT_EQ(Big->Write(Big, &Size, Data.data()), EFI_SUCCESS);
  // Size still holds the 123457 bytes written, so the token covers the other 176543, and the
  // handle's position carries on from the first write. With no event the call completes before it
  // returns, and starting from EFI_NOT_READY shows that the driver really set the status.
  EFI_FILE_IO_TOKEN Token{nullptr, EFI_NOT_READY, Data.size() - Size, Data.data() + Size};
  ASSERT_EQ(Big->WriteEx(Big, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Big->Flush(Big), EFI_SUCCESS);
  EXPECT_EQ(Big->Close(Big), EFI_SUCCESS);

  EFI_FILE_PROTOCOL *Loader = OpenFile(Root, u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  ASSERT_NE(Loader, nullptr);
  EXPECT_EQ(Loader->Delete(Loader), EFI_SUCCESS);
  EXPECT_EQ(Fat.OpenFiles(Esp), 1u); // the root alone: Delete closed the handle

  const char16_t Label[] = u"QVNEWLABEL";
  // The size counts the terminator: ten characters and a null make 22 bytes. The label itself
  // stays within FAT's limit of eleven characters.
  ASSERT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(Label), Label), EFI_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(Release());

  std::vector<uint8_t> NotesBack = ToolRead("/EFI/Vendor Tools/Release Notes.txt");
  EXPECT_EQ(std::string(NotesBack.begin(), NotesBack.end()), Text);
  EXPECT_EQ(ToolRead("/DATA.BIN"), Data);
  TOOL_RESULT Listing = RunTool("mdir -b -i " + EspImage(Image) + " ::/EFI/BOOT");
  EXPECT_EQ(Listing.Output.find("BOOTX64"), std::string::npos) << Listing.Output;
  EXPECT_NE(RunTool("mlabel -s -i " + EspImage(Image) + " ::").Output.find("QVNEWLABEL"), std::string::npos);
  // Reading files back does not show lost clusters or FAT copies that disagree; fsck.fat looks for
  // these after the create, grow and delete above.
  TOOL_RESULT Fsck = FsckEsp(Image);
  EXPECT_EQ(Fsck.Status, 0) << Fsck.Output;
}

TEST_F(FatDriverTest, DirectoryReadsOneEntryPerCallAndReportsTheSizeNeeded) {
  // Both files go into Tree before Boot, since the image is built from it there. One name needs
  // long-name entries and the other fits 8.3.
  WriteHostFile(Tree / "EFI" / "A rather long file name for one entry.txt", {'x'});
  WriteHostFile(Tree / "EFI" / "SHORT.TXT", {'y', 'z'});
  ASSERT_NO_FATAL_FAILURE(Boot());
  EFI_FILE_PROTOCOL *Efi = OpenFile(Root, u"EFI");
  ASSERT_NE(Efi, nullptr);

  // A set, because the order of entries on the volume need not match the order in which the host
  // lists them.
  std::set<std::string> Names;
  for (;;) {
    UINTN Size = 0;
    // A zero-size read serves as a probe: EFI_BUFFER_TOO_SMALL gives the size of the next entry
    // without moving past it, while success with size 0 marks the end of the directory.
    EFI_STATUS Status = Efi->Read(Efi, &Size, nullptr);
    if (Status == EFI_SUCCESS && Size == 0) break;
    ASSERT_EQ(Status, EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Entry(Size);
    UINTN Short = Size - 1; // one byte short still leaves the entry for the next call
    ASSERT_EQ(Efi->Read(Efi, &Short, Entry.data()), EFI_BUFFER_TOO_SMALL);
    ASSERT_EQ(Short, Size);
    // Only this successful read moves on to the next entry; without it the loop would see the same
    // one again.
    ASSERT_EQ(Efi->Read(Efi, &Size, Entry.data()), EFI_SUCCESS);
    auto *Record = reinterpret_cast<EFI_FILE_INFO *>(Entry.data());
    EXPECT_EQ(Record->Size, Size);
    Names.insert(Narrow(Record->FileName));
  }
  // A FAT subdirectory stores these two entries and the driver returns them, but the host's
  // directory_iterator leaves them out, so they are added by hand.
  std::set<std::string> Expected = {".", ".."};
  for (const auto &Entry : fs::directory_iterator(Tree / "EFI"))
    Expected.insert(Entry.path().filename().string());
  EXPECT_EQ(Names, Expected);
  // A directory can only be rewound to its start; any other position is refused, as the next line
  // checks.
  EXPECT_EQ(Efi->SetPosition(Efi, 0), EFI_SUCCESS);
  EXPECT_EQ(Efi->SetPosition(Efi, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Efi->Close(Efi), EFI_SUCCESS);
}

TEST_F(FatDriverTest, VolumeInfoAgreesWithMtools) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  std::vector<uint8_t> Bytes = Info(Root, gEfiFileSystemInfoGuid);
  auto *System = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data());
  EXPECT_EQ(Narrow(System->VolumeLabel), kEspLabel);
  EXPECT_FALSE(System->ReadOnly);
  // The label record holds nothing but the null-terminated string, so its bytes can be read as
  // characters directly.
  std::vector<uint8_t> Label = Info(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(Narrow(reinterpret_cast<const char16_t *>(Label.data())), kEspLabel);

  // mdir's closing line: "<n> bytes free", with thousands separated by spaces.
  std::string Listing = RunTool("mdir -i " + EspImage(Image) + " ::/").Output;
  size_t End = Listing.rfind(" bytes free");
  ASSERT_NE(End, std::string::npos) << Listing;
  // Walks back from the text over digits and spaces to the first other character, then steps one
  // past it. For a last line of "  1 234 567 bytes free" it stops at the preceding newline, and
  // dropping the spaces leaves 1234567. If no other character exists, npos + 1 wraps to 0, the
  // start of the listing.
  size_t Begin = Listing.find_last_not_of("0123456789 ", End - 1) + 1;
  std::string Digits;
  for (char Ch : Listing.substr(Begin, End - Begin))
    if (Ch != ' ') Digits.push_back(Ch);
  EXPECT_EQ(System->FreeSpace, std::stoull(Digits));
}

TEST_F(FatDriverTest, OpenModesFollowTheFileProtocolRules) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  struct CASE {
    const char16_t *Name;
    UINT64 Mode;
    EFI_STATUS Expected;
  };
  // The cases run in order on one volume. Write needs read, create needs both, and create makes
  // only the last name of a path: the missing NOPE directory gives EFI_NOT_FOUND even in create
  // mode.
  const CASE Cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS},
      {u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
      {u"\\NEW.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER},
      {u"\\MISSING.TXT", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"\\NOPE\\MISSING.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_NOT_FOUND},
      {u"\\NEW.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_SUCCESS},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Name) + " mode " + std::to_string(Case.Mode));
    EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1); // untouched on failure
    EXPECT_EQ(Root->Open(Root, &File, Case.Name, Case.Mode, 0), Case.Expected);
    if (Case.Expected == EFI_SUCCESS)
      EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    else
      EXPECT_EQ(File, reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1));
  }
  // Only Root is left, so the refused opens did not leave a file counted as open.
  EXPECT_EQ(Fat.OpenFiles(Esp), 1u);
  EXPECT_EQ(Root->Open(Root, nullptr, u"X", EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
}

TEST_F(FatDriverTest, WriteProtectedMediaOpenReadOnly) {
  ASSERT_NO_FATAL_FAILURE(Boot(/*ReadOnly=*/true));
  EFI_FILE_PROTOCOL *File = OpenFile(Root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(ReadAll(File), ReadHostFile(kSampleApp));
  UINTN Size = 1;
  // This handle was opened for reading only, yet the status expected is that of the medium, not
  // EFI_ACCESS_DENIED.
  EXPECT_EQ(File->Write(File, &Size, "x"), EFI_WRITE_PROTECTED);
  // Delete closes the handle even when it cannot remove the file, and reports that with a warning.
  // File must not be used afterwards; the count below shows that only Root remains.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Fat.OpenFiles(Esp), 1u);
  EFI_FILE_PROTOCOL *Other = nullptr;
  EXPECT_EQ(Root->Open(Root, &Other, u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_WRITE_PROTECTED);
  std::vector<uint8_t> Bytes = Info(Root, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data())->ReadOnly);
}

TEST_F(FatDriverTest, StopIsRefusedWhileFilesAreOpen) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EFI_FILE_PROTOCOL *File = OpenFile(Root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(File, nullptr);
  // Naming the driver's image asks that driver alone to leave the partition; it has to refuse
  // while Root and File are open, and the file system protocol stays installed.
  EXPECT_NE(Bs->DisconnectController(Esp, Fat.ImageHandle(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Has(Esp, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));
  // Removing the ESP would pull the volume away too, so it stays; the other partition goes.
  EXPECT_NE(Bs->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Partitions.ChildrenOf(Disk), std::vector<EFI_HANDLE>{Esp});
  EXPECT_TRUE(Has(Esp, EFI_BLOCK_IO_PROTOCOL::Guid));
  UINTN Size = 16;
  uint8_t Head[16];
  EXPECT_EQ(File->Read(File, &Size, Head), EFI_SUCCESS); // the handles still work
  // A PE image starts with the letters MZ, so the bytes came from the real file and not from a
  // dead handle.
  EXPECT_EQ(std::string(Head, Head + 2), "MZ");

  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  // With File closed, Release closes Root too, and the same disconnect that failed above must now
  // succeed.
  ASSERT_NO_FATAL_FAILURE(Release());
  EXPECT_TRUE(Partitions.ChildrenOf(Disk).empty());
  EXPECT_EQ(Fat.OpenFiles(Esp), 0u);
}

TEST_F(FatDriverTest, ExCallsCompleteTheirTokens) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EFI_EVENT Done = nullptr;
  // An event of type 0 has no notify function and is polled. CheckEvent clears the signal when it
  // succeeds, so one event can serve several calls and each check proves a new completion.
  ASSERT_EQ(Bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Done), EFI_SUCCESS);
  EFI_FILE_IO_TOKEN Token{Done, EFI_NOT_READY, 0, nullptr};
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->OpenEx(Root, &File, u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ, 0, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Done), EFI_SUCCESS);
  ASSERT_NE(File, nullptr);

  std::vector<uint8_t> Head(4096);
  // The token is refilled for each call, so a status or signal left by the last one cannot satisfy
  // the checks.
  Token = {Done, EFI_NOT_READY, Head.size(), Head.data()};
  ASSERT_EQ(File->ReadEx(File, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Token.BufferSize, Head.size());
  EXPECT_EQ(Bs->CheckEvent(Done), EFI_SUCCESS);
  std::vector<uint8_t> Source = ReadHostFile(kSampleApp);
  EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Source.begin()));

  // A failure goes into the token; without an event the call returns it as well.
  Token = {nullptr, EFI_NOT_READY, 0, nullptr};
  EFI_FILE_PROTOCOL *Missing = nullptr;
  EXPECT_EQ(Root->OpenEx(Root, &Missing, u"\\NOPE", EFI_FILE_MODE_READ, 0, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token.Status, EFI_NOT_FOUND);
  Token = {Done, EFI_NOT_READY, 0, nullptr};
  // With an event, the call itself returns success once the request is accepted, and the outcome
  // has to be read from the token.
  EXPECT_EQ(File->FlushEx(File, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_ACCESS_DENIED); // a read-only handle cannot be flushed
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseEvent(Done), EFI_SUCCESS);
}

TEST_F(FatDriverTest, BrokenChainIsReportedAsVolumeCorrupted) {
  Image = MakeGptDisk(Tree);
  // Free the loader's first cluster in the first FAT, as a crash in the middle of a write might.
  std::string Chain = RunTool("mshowfat -i " + EspImage(Image) + " ::/EFI/BOOT/BOOTX64.EFI").Output;
  // mshowfat prints the chain as cluster ranges in angle brackets. stoul stops at the first
  // non-digit, so "<5-900>" gives 5, the file's first cluster.
  size_t Open = Chain.find('<');
  ASSERT_NE(Open, std::string::npos) << Chain;
  uint32_t First = std::stoul(Chain.substr(Open + 1));
  std::vector<uint8_t> Bytes = ReadHostFile(Image);
  uint32_t Reserved = Bytes[kEspBytes + 14] | Bytes[kEspBytes + 15] << 8;
  // The first FAT begins after the reserved sectors, whose count is the little-endian word at byte
  // 14 of the boot sector, and a FAT32 entry takes 4 bytes. With 32 reserved sectors and first
  // cluster 5 the entry lies at 32 * 512 + 5 * 4 = 16404 bytes into the partition.
  uint64_t Entry = kEspBytes + uint64_t(Reserved) * 512 + First * 4;
  // Point the chain's second cluster back at the first: a loop the engine must not follow forever.
  std::vector<uint8_t> Loop = {uint8_t(First), uint8_t(First >> 8), uint8_t(First >> 16), uint8_t(First >> 24)};
  // The 4 added bytes select the entry of cluster First + 1, which is the file's second cluster
  // when mcopy laid it out contiguously. The chain then runs First, First + 1, First and so on
  // without an end mark.
  std::copy(Loop.begin(), Loop.end(), Bytes.begin() + Entry + 4);
  // The damage must be on disk before the driver mounts the volume.
  WriteHostFile(Image, Bytes);

  Disk = AddDisk(Image);
  Esp = ConnectEsp(Disk);
  ASSERT_NE(Esp, nullptr);
  Root = OpenRoot(Esp);
  ASSERT_NE(Root, nullptr);
  EFI_FILE_PROTOCOL *File = nullptr;
  // The loop may be noticed when the file is opened or only when it is read, so either call may
  // supply the status checked at the end.
  EFI_STATUS Status = Root->Open(Root, &File, u"\\EFI\\BOOT\\BOOTX64.EFI", EFI_FILE_MODE_READ, 0);
  if (Status == EFI_SUCCESS) {
    std::vector<uint8_t> Buffer(64 * 1024);
    UINTN Size = Buffer.size();
    Status = File->Read(File, &Size, Buffer.data());
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
}

// Counts the bytes read within one range of the device below it.
class RangeReadCounter : public DiskAccess {
public:
  // The count lives with the caller and is held by reference, because the test gives the wrapper
  // away and still needs to see the total. The range runs from Start up to, but not including,
  // Start + Length.
  RangeReadCounter(std::unique_ptr<DiskAccess> Inner, uint64_t Start, uint64_t Length, uint64_t &Counted)
      : mInner(std::move(Inner)), mStart(Start), mEnd(Start + Length), mCounted(Counted) {}
  uint64_t Size() const override { return mInner->Size(); }
  bool Read(uint64_t Offset, size_t Length, void *Buffer) override {
    // Clips the read to the range. For a range of 1000 to 1500, a read of 200 bytes at 900
    // overlaps from 1000 to 1100 and adds 100; a read at 1500 has Begin equal to End and adds
    // nothing. Bytes read twice are counted twice, which is how a second mount would show.
    uint64_t Begin = std::max(Offset, mStart), End = std::min(Offset + Length, mEnd);
    if (Begin < End) mCounted += End - Begin;
    return mInner->Read(Offset, Length, Buffer);
  }
  bool Write(uint64_t Offset, size_t Length, const void *Buffer) override {
    return mInner->Write(Offset, Length, Buffer);
  }
  bool ReadOnly() const override { return mInner->ReadOnly(); }
  bool Flush() override { return mInner->Flush(); }

private:
  std::unique_ptr<DiskAccess> mInner;
  uint64_t mStart, mEnd;
  uint64_t &mCounted;
};

// Connecting offers the volume to Supported and then to Start: the volume is mounted once, so its
// table is read once, and every other partition of the disk is turned down without a mount.
TEST_F(FatDriverTest, ConnectingMountsTheVolumeOnce) {
  Image = MakeGptDisk(Tree);
  uint8_t Bpb[512];
  // Reads the boot sector straight from the image, before the counter is in place, so this read is
  // not part of the total.
  ASSERT_TRUE(FileDisk::Open(Image, true)->Read(kEspBytes, sizeof(Bpb), Bpb));
  uint64_t Reserved = Bpb[14] | Bpb[15] << 8;
  // Bytes 36 to 39 hold the FAT32 table size in sectors; 1000 sectors, for example, make 512000
  // bytes. The top byte is widened to unsigned first, since shifting it as an int could set the
  // sign bit and spoil the 64-bit result. The range covers the first FAT copy only.
  uint64_t TableBytes = uint64_t(Bpb[36] | Bpb[37] << 8 | Bpb[38] << 16 | uint32_t(Bpb[39]) << 24) * 512;
  uint64_t TableRead = 0;
  Disk = AddDiskOver(
      std::make_unique<RangeReadCounter>(FileDisk::Open(Image), kEspBytes + Reserved * 512, TableBytes, TableRead));
  Esp = ConnectEsp(Disk);
  ASSERT_NE(Esp, nullptr);
  EXPECT_TRUE(Has(Esp, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));
  // Equality checks both sides: a second mount would double the count, and a partly read table
  // would fall short.
  EXPECT_EQ(TableRead, TableBytes);
  std::vector<EFI_HANDLE> Children = Partitions.ChildrenOf(Disk);
  ASSERT_EQ(Children.size(), 2u);
  EXPECT_FALSE(Has(Children[1], EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));
  EXPECT_FALSE(Has(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid));
}

TEST_F(FatDriverTest, ChangedMediumFailsOpenFiles) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EFI_FILE_PROTOCOL *File = OpenFile(Root, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(File, nullptr);
  // Gives the disk a new media ID as if the medium had been swapped, while the partition child
  // keeps describing the one it was made for.
  Disks[0]->Media.MediaId = 7;
  std::vector<uint8_t> Buffer(4096);
  UINTN Size = Buffer.size();
  EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_MEDIA_CHANGED);
  auto *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Esp);
  EFI_FILE_PROTOCOL *Again = nullptr;
  // The status is left open here because File still holds the old volume; what matters is that no
  // root is handed out and Again stays null.
  EXPECT_NE(Fs->OpenVolume(Fs, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, nullptr);
  // Closing has to work even though the medium is gone, or the handle could never be released.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  // The partition still describes the old medium, so the volume cannot come back on it.
  EXPECT_EQ(Fs->OpenVolume(Fs, &Again), EFI_MEDIA_CHANGED);
}

} // namespace
} // namespace qv::host::test
