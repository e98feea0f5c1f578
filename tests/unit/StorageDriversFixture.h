// A core with the partition and FAT drivers started as boot components, disks of our own (Block I/O
// and Disk I/O over an image file the real tools made) at device paths we choose, and the tools
// themselves to judge what the drivers wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "CoreFixture.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "storage/DiskAccess.h"
#include "storage/FatDriver.h"
#include "storage/PartitionDriver.h"
#include "uefi/PartitionInfo.h"

namespace qv::host::test {

namespace fs = std::filesystem;

// Host tools build an image file, a TestDisk serves that image through Block I/O and Disk I/O, and
// ConnectController lets the drivers under test bind on top of it. A case usually goes from
// MakeGptDisk to AddDisk to ConnectEsp, then opens files from the volume root. The fixture owns
// the disks and the device path bytes, while the core holds only pointers into them, so both must
// outlive the installed handles. FsckEsp then reads the image from the host side, apart from the
// drivers.
struct TOOL_RESULT {
  int Status;
  std::string Output;
};

inline TOOL_RESULT RunTool(const std::string &Command) {
  // The variable prefix applies to the first command of a pipeline and the stderr redirection to
  // the last, so a caller that pipes gets the error text of its final tool. The text goes to the
  // shell as it stands, so callers quote arguments themselves.
  std::string Full = "MTOOLS_SKIP_CHECK=1 " + Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  std::string Output;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof(Chunk), Pipe)) > 0)
    Output.append(Chunk, Got);
  int Status = pclose(Pipe);
  // pclose gives a wait status, not an exit code. A shell ended by a signal becomes -1, so it
  // can't be taken for success.
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Output};
}

inline std::vector<uint8_t> ReadHostFile(const fs::path &Path) {
  // file_size throws when the file is missing, so that case fails the test instead of giving an
  // empty vector.
  std::vector<uint8_t> Bytes(fs::file_size(Path));
  std::ifstream(Path, std::ios::binary).read(reinterpret_cast<char *>(Bytes.data()), std::streamsize(Bytes.size()));
  return Bytes;
}

inline void WriteHostFile(const fs::path &Path, const std::vector<uint8_t> &Bytes) {
  fs::create_directories(Path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so a tool started next sees
  // all the bytes.
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every host and
  // a failure can be repeated.
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t &Byte : Bytes)
    Byte = uint8_t(Random());
  return Bytes;
}

// Keeps the low byte of each character, which is right for ASCII only. Null gives an empty string.
inline std::string Narrow(const char16_t *Wide) {
  std::string Out;
  for (; Wide != nullptr && *Wide != 0; ++Wide)
    Out.push_back(char(*Wide));
  return Out;
}

// The value sgdisk -i prints after Label ("Partition unique GUID: ..."), up to the end of the line
// or the first " (".
inline std::string ToolField(const std::string &Output, const std::string &Label) {
  size_t At = Output.find(Label + ": ");
  if (At == std::string::npos) return "";
  // Steps over the label, the colon and the space. "First sector: 2048 (at 1024.0 KiB)" gives
  // "2048", and "Partition size: 81920 sectors (40.0 MiB)" gives "81920 sectors".
  At += Label.size() + 2;
  size_t End = Output.find_first_of("\n", At);
  std::string Value = Output.substr(At, End - At);
  return Value.substr(0, Value.find(" ("));
}

// A drive of our own: Block I/O and Disk I/O over a host image file, with the argument checks and
// media checks a real drive makes, so the drivers above see the statuses they would on OVMF.
class TestDisk {
public:
  TestDisk(std::unique_ptr<DiskAccess> Disk, uint32_t BlockSize) : mDisk(std::move(Disk)) {
    Media.MediaId = 1;
    Media.MediaPresent = TRUE;
    // Asked through mDisk, because the Disk parameter is empty after the move.
    Media.ReadOnly = mDisk->ReadOnly() ? TRUE : FALSE;
    Media.BlockSize = BlockSize;
    // The last block is an inclusive index: 48 MiB of 512-byte blocks is 98304 blocks, so 98303. A
    // partial block at the end of the image can't be addressed.
    Media.LastBlock = mDisk->Size() / BlockSize - 1;
    Media.LogicalBlocksPerPhysicalBlock = 1;
    // The protocol callbacks are static and find their disk through Owner, so a TestDisk must stay
    // at one address once built.
    mBlockIo.Owner = this;
    mBlockIo.Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
    mDiskIo.Owner = this;
    mDiskIo.Protocol = {EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk};
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo() { return &mBlockIo.Protocol; }
  EFI_DISK_IO_PROTOCOL *DiskIo() { return &mDiskIo.Protocol; }

  // Public so a test can change the medium in place. The Block I/O protocol points at this very
  // struct, so a new id or a removed medium shows at once.
  EFI_BLOCK_IO_MEDIA Media{};

private:
  using BLOCK = PROTOCOL_SLOT<EFI_BLOCK_IO_PROTOCOL, TestDisk>;
  using DISK = PROTOCOL_SLOT<EFI_DISK_IO_PROTOCOL, TestDisk>;

  // The order matters: a missing medium is reported even when the id is stale, and a stale id
  // before write protection.
  EFI_STATUS CheckMedia(UINT32 MediaId, bool Write) const {
    if (!Media.MediaPresent) return EFI_NO_MEDIA;
    if (MediaId != Media.MediaId) return EFI_MEDIA_CHANGED;
    return Write && Media.ReadOnly ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  }
  EFI_STATUS Blocks(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const VOID *Buffer, bool Write) const {
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Status = CheckMedia(MediaId, Write);
    // An empty transfer succeeds before the block number is looked at, so it may name a block past
    // the end, but a missing or changed medium still fails it.
    if (EFI_ERROR(Status) || Size == 0) return Status;
    if (Size % Media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
    // The first test keeps LastBlock - Lba from wrapping, and subtracting avoids the overflow that
    // Lba plus a count could give. With LastBlock 98303 and Lba 98303 one block is left, so 1024
    // bytes are refused.
    if (Lba > Media.LastBlock || Size / Media.BlockSize > Media.LastBlock - Lba + 1) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                      VOID *Buffer) {
    TestDisk *D = BLOCK::From(This);
    EFI_STATUS Status = D->Blocks(MediaId, Lba, Size, Buffer, false);
    if (EFI_ERROR(Status) || Size == 0) return Status;
    return D->mDisk->Read(Lba * D->Media.BlockSize, Size, Buffer) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                       const VOID *Buffer) {
    TestDisk *D = BLOCK::From(This);
    EFI_STATUS Status = D->Blocks(MediaId, Lba, Size, Buffer, true);
    if (EFI_ERROR(Status) || Size == 0) return Status;
    return D->mDisk->Write(Lba * D->Media.BlockSize, Size, Buffer) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
    return BLOCK::From(This)->mDisk->Flush() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                                    VOID *Buffer) {
    TestDisk *D = DISK::From(This);
    EFI_STATUS Status = D->CheckMedia(MediaId, false);
    if (EFI_ERROR(Status)) return Status;
    // No range check comes first here, so a refusal by the image is reported as a bad argument,
    // where ReadBlocks reports a device error.
    return D->mDisk->Read(Offset, Size, Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                                     const VOID *Buffer) {
    TestDisk *D = DISK::From(This);
    EFI_STATUS Status = D->CheckMedia(MediaId, true);
    if (EFI_ERROR(Status)) return Status;
    return D->mDisk->Write(Offset, Size, Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

  std::unique_ptr<DiskAccess> mDisk;
  BLOCK mBlockIo;
  DISK mDiskIo;
};

// Tests build the expected child paths by appending to this text, so it must be spelled just as
// the path-to-text conversion prints it.
constexpr const char *kSataPath = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const char *kSampleApp = QV_FW_DIR "/apps/SampleApp.efi";
// These constants describe one layout and must change together with the literals in MakeGptDisk:
// 2048 * 512 = 1048576 bytes, and 81920 sectors are the 40960 KiB given to mkfs.fat.
constexpr uint64_t kEspStart = 2048;    // sectors
constexpr uint64_t kEspBytes = 1048576; // the ESP's byte offset, for mtools' @@offset
constexpr uint64_t kEspSectors = 81920; // 40 MiB
constexpr const char *kEspLabel = "QVESP";

class StorageDriversTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    KitInitialize(C->CoreImageHandle(), St);
    Partitions.Start(C->CreateComponentImage(Partitions.Name()), St);
    Fat.Start(C->CreateComponentImage(Fat.Name()), St);
    fs::path Base = fs::path(QV_BUILD_DIR) / "storage-drivers-test";
    fs::create_directories(Base);
    // mkdtemp writes the unique name over the X characters, so it needs a writable string.
    std::string Template = (Base / "case-XXXXXX").string();
    Dir = mkdtemp(Template.data());
  }
  void TearDown() override {
    // The drivers stop while the core still runs, and the disks are freed only after the core is
    // gone, since installed interfaces point into them.
    Partitions.Stop();
    Fat.Stop();
    KitInitialize(nullptr, nullptr);
    CoreFixture::TearDown();
    Disks.clear();
    // A failed case leaves its images on disk.
    if (!HasFailure()) fs::remove_all(Dir);
  }

  // A 48 MiB GPT disk (sgdisk): partition 1 a 40 MiB ESP formatted FAT32 holding Tree (mcopy),
  // partition 2 an empty Linux data partition after it.
  std::string MakeGptDisk(const fs::path &Tree) {
    std::string Image = (Dir / "gpt.img").string();
    std::ofstream(Image).close();
    fs::resize_file(Image, 48u << 20);
    // Partition 1 covers sectors 2048 to 83967. The zeros for partition 2 ask for the default
    // start and end, which gives it the rest of the disk.
    Expect(RunTool("sgdisk -n 1:2048:+40M -t 1:ef00 -c 1:'EFI System' -n 2:0:0 -t 2:8300 " + Image));
    // One sector per cluster gives about 80,000 clusters, above the 65,525 that FAT32 needs; two
    // would fall below it. The offset is in sectors but the last argument in KiB, and it keeps the
    // volume inside partition 1.
    Expect(RunTool("mkfs.fat -F 32 -s 1 -n " + std::string(kEspLabel) + " --offset 2048 " + Image + " 40960"));
    if (!Tree.empty()) {
      std::string Copy = "mcopy -s -i " + EspImage(Image);
      // Naming each top-level entry puts the contents of Tree in the volume root, not Tree itself.
      for (const auto &Entry : fs::directory_iterator(Tree))
        Copy += " '" + Entry.path().string() + "'";
      Expect(RunTool(Copy + " ::/"));
    }
    return Image;
  }
  static std::string EspImage(const std::string &Image) { return Image + "@@" + std::to_string(kEspBytes); }
  // The tree every ESP here starts with: the boot loader where removable media keep it.
  fs::path BootTree() {
    fs::path Tree = Dir / "tree";
    WriteHostFile(Tree / "EFI" / "BOOT" / "BOOTX64.EFI", ReadHostFile(kSampleApp));
    return Tree;
  }
  // ASSERT_EQ returns from this function only. The failure is recorded, but the caller carries on
  // with its next step.
  static void Expect(const TOOL_RESULT &Result) { ASSERT_EQ(Result.Status, 0) << Result.Output; }

  // Installs a drive over Image at the device path PathText; the handle is not connected yet.
  EFI_HANDLE AddDisk(const std::string &Image, bool ReadOnly = false, const char *PathText = kSataPath,
                     uint32_t BlockSize = 512) {
    return AddDiskOver(FileDisk::Open(Image, ReadOnly), PathText, BlockSize);
  }
  // The same over any device, such as one that watches what is read from it.
  EFI_HANDLE AddDiskOver(std::unique_ptr<DiskAccess> Access, const char *PathText = kSataPath,
                         uint32_t BlockSize = 512) {
    // Held by pointer so that a growing vector doesn't move the TestDisk, whose address the
    // installed protocols use.
    auto &Disk = Disks.emplace_back(std::make_unique<TestDisk>(std::move(Access), BlockSize));
    std::u16string Wide(PathText, PathText + std::strlen(PathText));
    EFI_DEVICE_PATH_PROTOCOL *Parsed = ConvertTextToDevicePath(Wide.c_str());
    EXPECT_NE(Parsed, nullptr);
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Parsed);
    // The installed path must outlive the pool copy freed below. Growing Paths moves the inner
    // vectors but not their buffers, so earlier Path.data() pointers stay good.
    auto &Path = Paths.emplace_back(Bytes, Bytes + GetDevicePathSize(Parsed));
    (void)Bs->FreePool(Parsed);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, Path.data(),
                                                    &EFI_BLOCK_IO_PROTOCOL::Guid, Disk->BlockIo(),
                                                    &EFI_DISK_IO_PROTOCOL::Guid, Disk->DiskIo(), nullptr),
              EFI_SUCCESS);
    return Handle;
  }

  template <class PROTOCOL> PROTOCOL *Get(EFI_HANDLE Handle, const EFI_GUID &Guid = PROTOCOL::Guid) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Handle, &Guid, &Interface))) return nullptr;
    return static_cast<PROTOCOL *>(Interface);
  }
  // Goes by the status and not the pointer, so a GUID installed as a bare tag with a null
  // interface counts as present.
  bool Has(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return !EFI_ERROR(Bs->HandleProtocol(Handle, &Guid, &Interface));
  }

  std::string PathText(EFI_HANDLE Handle) {
    CHAR16 *Text = ConvertDevicePathToText(Get<EFI_DEVICE_PATH_PROTOCOL>(Handle), FALSE, FALSE);
    std::string Out = Narrow(Text);
    if (Text != nullptr) (void)Bs->FreePool(Text);
    return Out;
  }

  // Connects the disk and returns the ESP child (the first partition), or null.
  EFI_HANDLE ConnectEsp(EFI_HANDLE Disk) {
    (void)Bs->ConnectController(Disk, nullptr, nullptr, TRUE);
    // The connect status is dropped; a failed connect shows up here as an empty list.
    std::vector<EFI_HANDLE> Children = Partitions.ChildrenOf(Disk);
    return Children.empty() ? nullptr : Children[0];
  }

  EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Volume) {
    auto *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Volume);
    EFI_FILE_PROTOCOL *Root = nullptr;
    if (Fs == nullptr || Fs->OpenVolume(Fs, &Root) != EFI_SUCCESS) return nullptr;
    return Root;
  }

  // Dir is an open firmware directory here and hides the fixture's host path. A failed open is
  // recorded and gives null, so callers must check before use.
  EFI_FILE_PROTOCOL *OpenFile(EFI_FILE_PROTOCOL *Dir, const char16_t *Name, UINT64 Mode = EFI_FILE_MODE_READ,
                              UINT64 Attributes = 0) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = Dir->Open(Dir, &File, Name, Mode, Attributes);
    EXPECT_EQ(Status, EFI_SUCCESS) << Narrow(Name);
    return Status == EFI_SUCCESS ? File : nullptr;
  }

  std::vector<uint8_t> ReadAll(EFI_FILE_PROTOCOL *File) {
    std::vector<uint8_t> Bytes;
    for (;;) {
      uint8_t Chunk[7000]; // not a block multiple, so partial blocks are read at every step
      // Read replaces Size with the count it delivered, so it is set again on each pass. An error
      // ends the loop just as the end of the file does, and shows as missing bytes.
      UINTN Size = sizeof(Chunk);
      if (File->Read(File, &Size, Chunk) != EFI_SUCCESS || Size == 0) return Bytes;
      Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
    }
  }

  // The ESP copied out to its own file, which fsck.fat can check (it has no offset option).
  TOOL_RESULT FsckEsp(const std::string &Image) {
    fs::path Out = Dir / "esp.img";
    std::vector<uint8_t> Disk = ReadHostFile(Image);
    WriteHostFile(Out, std::vector<uint8_t>(Disk.begin() + kEspBytes, Disk.begin() + kEspBytes + kEspSectors * 512));
    // With -n fsck.fat only reports and changes nothing; the caller judges the status and output.
    return RunTool("fsck.fat -n " + Out.string());
  }

  PartitionDriver Partitions;
  FatDriver Fat;
  fs::path Dir;
  std::vector<std::unique_ptr<TestDisk>> Disks;
  std::vector<std::vector<uint8_t>> Paths;
};

} // namespace qv::host::test
